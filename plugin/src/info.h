// The plug-in interface: what the configuration tool learns about the module
// (ObtemInformacoes), the notification channel back to the tool
// (CallBackInformacoes, CallBack), the companies' establishment codes in bulk
// (DadosEmpresa), the URL transform shared with the module's channel file and
// the package description.
//
// Every operation reads the switch root afresh (LerRaizPathZuvan) and keeps
// no state between calls, except the callback table and the two URL name
// variables, which live from start-up to shutdown of the unit.
//
// The exported entry points (exports/) only hand their records over to the
// functions of namespace info; nothing here throws across them.
#ifndef VXNORVASK_INFO_H
#define VXNORVASK_INFO_H

#include <cstdint>
#include <string>
#include <string_view>

#include "vxnorvask/registros.h"

// ---- Module information -------------------------------------------------------

// The module's network code; also the suffix of the shared host settings'
// section ("rede_263").
inline constexpr int16_t INFO_CODIGO_REDE = 263;

// Longest summary copied into TInfoModulo::Resumo: the field is 261 bytes,
// and its last one always stays the terminating NUL.
inline constexpr size_t INFO_RESUMO_MAX = sizeof(TInfoModulo::Resumo) - 1;

// Two library-owned C strings the tool may use through the addresses that
// ObtemInformacoes puts into TInfoModulo (EnderecoNomeURLPadrao and
// EnderecoNomeURLLogon). Ownership rule, which the tool and the library
// share:
//  - the unit's start-up step sets each to a malloc'd empty string, so a
//    tool that reads through the address always finds a valid C string;
//  - the library never reads or writes them otherwise;
//  - the tool may overwrite the characters in place (not past the string's
//    end), or replace the pointer with a string it allocated with malloc;
//    from then on the library owns that string;
//  - the unit's shutdown step (unloading the library) frees whatever each
//    variable holds and sets it to null; the addresses are not to be used
//    after unloading.
extern char* NomeURLPadrao;
extern char* NomeURLLogon;

// The unit's start-up and shutdown steps (the plug-in's start-up list).
void IniciaInfo();
void FinalizaInfo();
// Part of FinalizaInfo: forgets the callback table.
void FinalizaCallBack();

// ---- URL transform --------------------------------------------------------------
//
// The stored form of a URL is the upper-case hexadecimal text of its
// scrambled bytes; the scrambling constants are the module's channel file's,
// so a URL written here is the one the module reads.

// Scrambles the bytes: each byte XOR 0x2C, plus 0x53 (mod 256), XOR the
// running value; that result is the output byte and the new running value.
std::string Codifica(std::string_view texto);
// The inverse: each byte XOR the previous input byte (0 before the first),
// minus 0x53 (mod 256), XOR 0x2C.
std::string Decodifica(std::string_view bytes);
// Two upper-case hexadecimal digits per byte, high nibble first.
std::string conv_binario_zonado(std::string_view bytes);
// Each pair of hexadecimal digits (either case) back into one byte. A text
// that is not whole pairs of hexadecimal digits gives "" (such a stored URL
// counts as empty, as the module reads it).
std::string conv_zonado_binario(std::string_view texto);

// ---- Notifications ----------------------------------------------------------------

// Raises one notification: when a callback table was received and indice
// is 0, calls the tool function at entry 0 with (0, codigo, texto);
// otherwise does nothing. texto is the library's own buffer, which the tool
// may overwrite in place but not lengthen.
void CallBack(int32_t indice, int32_t codigo, char* texto);

// The user's access level from the last callback table (0 before any).
uint16_t NivelAcessoUsuario();

// ---- Establishment codes ----------------------------------------------------------

// [Geral] CodigoEstabelecimento of the company's module INI file (module
// "Norvask"), "" when absent or when the code addresses no file.
std::string VerifCodEstabelecimento(const std::string& empresa);

// Whether the module can use the code: every byte printable ASCII (0x20 to
// 0x7E) other than ',', '&', '%' and '+' (true for the empty code). The
// module refuses a company whose code breaks this rule, so neither the
// import nor the form stores such a code.
bool CodigoEstabelecimentoValido(std::string_view codigo);
// The same rule for one character: what the form's code box accepts.
bool CaractereCodigoEstabelecimento(char c);

// ---- Bodies of the exported entry points ---------------------------------------

namespace info {

// Zero-fills the record and sets its fields; migrates the shared host
// settings into the module's channel file while the tool does not keep
// that file (versaoconfigurador 0); the summary is cut to its field.
void ObtemInformacoes(TInfoModulo& info);

// Keeps a copy of the tool's table (a later call replaces it) and from then
// on lets CallBack reach the tool.
void CallBackInformacoes(const TTabCallBack& tabela);

// Export configured codes (0), import (1), remove (2) or export every code
// (3), over the request's buffer; the result goes into the request.
void DadosEmpresa(TDadosCfg& pedido);

// The package description: static data, valid while the library is loaded.
const TPackageInfo* GetPackageInfoTable();

}  // namespace info

#endif
