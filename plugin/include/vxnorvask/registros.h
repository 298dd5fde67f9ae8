// The three records that cross between the configuration tool and the
// plug-in, and the tool's callback function type.
//
// The layouts are fixed by the tool: packed, little-endian, text fields
// NUL-terminated single-byte (Windows-1252) strings within their width. On
// this platform every address is 8 bytes wide; every other field keeps its
// offset and width. The static_asserts below pin each offset and each size,
// so a change that moves a byte fails to compile instead of corrupting what
// the tool reads.
#ifndef VXNORVASK_REGISTROS_H
#define VXNORVASK_REGISTROS_H

#include <cstddef>
#include <cstdint>

extern "C" {

// A tool function: entry index (always 0), notification code and the address
// of a NUL-terminated text (a buffer the tool may overwrite in place but not
// lengthen). Its result is not used.
typedef void (*TFuncaoFerramenta)(int32_t indice, int32_t codigo, char* texto);

#pragma pack(push, 1)

// Module information, filled by ObtemInformacoes.
struct TInfoModulo {
  char Versao[11];             //     0 version of the plug-in
  char NomeModulo[51];         //    11 module name
  char Descricao[257];         //    62 description
  int16_t Campo319;            //   319 -1
  int16_t CodigoRede;          //   321 network code
  int16_t Campo323;            //   323 0
  int16_t Campo325;            //   325 100
  char Texto327[65];           //   327 empty
  int16_t NumeroTelas;         //   392 number of screens
  char TituloTela1[33];        //   394 caption of screen 1
  int16_t Campo427;            //   427 1
  int16_t Campo429;            //   429 0
  uint8_t Reservado431[4];     //   431 0
  char ClasseTela1[33];        //   435 class name of screen 1
  uint8_t Reservado468[9476];  //   468 0 (room for the tool's further screens)
  char TituloJanela[182];      //  9944 window title
  char Resumo[261];            // 10126 configuration summary
  int16_t Campo10387;          // 10387 256
  uint8_t Reservado10389[27];  // 10389 0
  int16_t Campo10416;          // 10416 0
  int16_t Campo10418;          // 10418 0
  int16_t Campo10420;          // 10420 0
  // Addresses of the library's two string variables NomeURLPadrao and
  // NomeURLLogon. Each variable holds a malloc'd C string (empty at first)
  // from loading to unloading. The tool may write into that string without
  // making it longer, or store in the variable a string it allocated with
  // malloc, which the library then owns; the library frees whatever the
  // variables hold when it is unloaded. Not to be used after unloading.
  char** EnderecoNomeURLPadrao;  // 10422
  char** EnderecoNomeURLLogon;   // 10430
  uint8_t Reservado10438[22];  // 10438 0
};

// The tool's callback table; the library keeps its own copy.
struct TTabCallBack {
  uint8_t Reservado0[63];      //   0 not used by the library
  uint16_t NivelAcesso;        //  63 the user's access level
  uint8_t Reservado65[2];      //  65 not used by the library
  TFuncaoFerramenta Funcoes[11];  // 67 tool functions; only entry 0 is called
};

// A company-data request (DadosEmpresa).
struct TDadosCfg {
  int16_t Operacao;            //  0 0 export configured, 1 import, 2 remove, 3 export all
  int16_t Resultado;           //  2 written by the library
  char Empresa[9];             //  4 company code, or blank for all
  int32_t Tamanho;             // 13 size of the buffer in bytes
  char* Buffer;                // 17 entries "company;code\0", ended by an empty entry
};

#pragma pack(pop)

// The library's package description, returned by GetPackageInfoTable: the
// library's units in loading order and the libraries it needs at run time.
// Static data of the library (not a record of the tool's fixed layout),
// valid while the library is loaded.
struct TPackageInfo {
  int32_t QuantidadeUnidades;
  const char* const* Unidades;
  int32_t QuantidadeRequeridas;
  const char* const* Requeridas;
};

}  // extern "C"

static_assert(offsetof(TInfoModulo, Versao) == 0);
static_assert(offsetof(TInfoModulo, NomeModulo) == 11);
static_assert(offsetof(TInfoModulo, Descricao) == 62);
static_assert(offsetof(TInfoModulo, Campo319) == 319);
static_assert(offsetof(TInfoModulo, CodigoRede) == 321);
static_assert(offsetof(TInfoModulo, Campo323) == 323);
static_assert(offsetof(TInfoModulo, Campo325) == 325);
static_assert(offsetof(TInfoModulo, Texto327) == 327);
static_assert(offsetof(TInfoModulo, NumeroTelas) == 392);
static_assert(offsetof(TInfoModulo, TituloTela1) == 394);
static_assert(offsetof(TInfoModulo, Campo427) == 427);
static_assert(offsetof(TInfoModulo, Campo429) == 429);
static_assert(offsetof(TInfoModulo, Reservado431) == 431);
static_assert(offsetof(TInfoModulo, ClasseTela1) == 435);
static_assert(offsetof(TInfoModulo, TituloJanela) == 9944);
static_assert(offsetof(TInfoModulo, Resumo) == 10126);
static_assert(offsetof(TInfoModulo, Campo10387) == 10387);
static_assert(offsetof(TInfoModulo, Campo10416) == 10416);
static_assert(offsetof(TInfoModulo, Campo10418) == 10418);
static_assert(offsetof(TInfoModulo, Campo10420) == 10420);
static_assert(offsetof(TInfoModulo, EnderecoNomeURLPadrao) == 10422);
static_assert(offsetof(TInfoModulo, EnderecoNomeURLLogon) == 10430);
static_assert(sizeof(TInfoModulo) == 10460);

static_assert(offsetof(TTabCallBack, NivelAcesso) == 63);
static_assert(offsetof(TTabCallBack, Funcoes) == 67);
static_assert(sizeof(TTabCallBack) == 155);

static_assert(offsetof(TDadosCfg, Operacao) == 0);
static_assert(offsetof(TDadosCfg, Resultado) == 2);
static_assert(offsetof(TDadosCfg, Empresa) == 4);
static_assert(offsetof(TDadosCfg, Tamanho) == 13);
static_assert(offsetof(TDadosCfg, Buffer) == 17);
static_assert(sizeof(TDadosCfg) == 25);

#endif
