// The entry points that libvxNorvask.so exports to the configuration tool,
// with C linkage; the version script vxNorvask.map keeps every other symbol
// local. CarregaMsg and LeMensagens are the message table's own (msgmodulos).
#ifndef VXNORVASK_EXPORTS_H
#define VXNORVASK_EXPORTS_H

#include <cstdint>

#include "vxnorvask/registros.h"

#define VXN_EXPORTA __attribute__((visibility("default")))

extern "C" {
// Runs the units' start-up steps (loading the library runs it already).
VXN_EXPORTA void Initialize();
// Runs the units' shutdown steps (unloading the library runs it already).
VXN_EXPORTA void Finalize();
// The library's package description (its units and required libraries).
VXN_EXPORTA const void* GetPackageInfoTable();
// Fills the module information record.
VXN_EXPORTA void ObtemInformacoes(TInfoModulo* info);
// Takes a copy of the tool's callback table.
VXN_EXPORTA void CallBackInformacoes(const TTabCallBack* tabela);
// Exports, imports or removes the companies' establishment codes.
VXN_EXPORTA void DadosEmpresa(TDadosCfg* pedido);
// Loads the message table's translations.
VXN_EXPORTA void CarregaMsg();
// The current text of a message (Windows-1252), valid until the library is unloaded.
VXN_EXPORTA const char* LeMensagens(int32_t numero);
}

// Function types for a program that looks the entry points up with dlsym.
using Initialize_t = void (*)();
using Finalize_t = void (*)();
using GetPackageInfoTable_t = const void* (*)();
using ObtemInformacoes_t = void (*)(TInfoModulo*);
using CallBackInformacoes_t = void (*)(const TTabCallBack*);
using DadosEmpresa_t = void (*)(TDadosCfg*);
using CarregaMsg_t = void (*)();
using LeMensagens_t = const char* (*)(int32_t);

#endif
