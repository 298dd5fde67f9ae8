// Web-service channels of the process: named URL sets (the default channel
// and the "logon" channel), each with its contingency set and, when enabled,
// its trust store, read from the service's channel file
// "/zuvan/./config/<service>/comunic.ini". Requests go out on a channel
// through ExecRequisicao.
//
// The channel file keeps URLs scrambled (see CanalEmbaralhaUrl). Every
// operation returns 0 or a code, and copies its text into the caller's
// buffer when one is given; nothing here writes to the trace except the
// notice that a certificate source directory is not used.
#ifndef BASICO_CANAL_H
#define BASICO_CANAL_H

#include <cstddef>

#include "libwebsvc/webservice.h"

// Longest URL the channel file holds, and its scrambled form (two hex
// digits per character).
inline constexpr size_t CANAL_URL_MAX = 255;
inline constexpr size_t CANAL_URL_HEX_MAX = 2 * CANAL_URL_MAX;

// A named channel. The table owns the contingency set and the trust store.
struct CanalWebService {
  char nome[256];
  char url_primaria[256];
  char url_secundaria[256];
  ContingencySet* contingencia;
  TlsCaSet* certificados;     // null: no TLS URL, or verification turned off
  int verifica_servidor;      // 0 only when the channel file turns it off
};

// Results besides 0 and the ones of ExecRequisicao.
enum : int {
  CANAL_RC_NAO_INICIALIZADO = 1,   // RequisicaoCanal before InicializaWebService
  CANAL_RC_ARQUIVO = 2,            // channel file missing or its directory cannot be made
  CANAL_RC_GRAVACAO = 5,           // the channel file cannot be written
  CANAL_RC_MEMORIA = 12,           // no memory, or no channel fits the name
  CANAL_RC_ARGUMENTO = 22,
  CANAL_RC_SEM_URL = 61,
  CANAL_RC_INTERNO = 1001,
  CANAL_RC_CERTIFICADOS = 1002,    // a TLS channel whose trust store does not load
};

// Initialisation states.
enum : int {
  CANAL_ESTADO_NENHUM = 0,
  CANAL_ESTADO_ARQUIVO = 1,
  CANAL_ESTADO_SIMULADOR = 2,
};

// Reads the channel file of servico (or sets up the simulator URLs when
// simulador is nonzero) and creates the default and "logon" channels.
// escreve and nivel are handed to the web-service library; tentativa may be
// null; conexoes 0 keeps 1 connection per channel (above 1 gives each URL a
// pool). A second call does nothing and answers 0.
int InicializaWebService(const char* servico, int rede, int simulador, WebSvcTraceWriteFn escreve,
                         WebSvcTraceLevelFn nivel, HttpAttemptCallback tentativa, int conexoes,
                         char* erro, size_t erro_tam);

// Writes the channel file of servico, unless the configuration tool keeps it
// (webservice/versaoconfigurador above 0). A URL list is one URL or two
// joined by '|'; secundarias, logon, logon_secundarias, proxy_host,
// proxy_porta may be null. dir_certificados is not used (traced and ignored).
int ConfiguraWebService(const char* servico, const char* primarias, const char* secundarias,
                        const char* logon, const char* logon_secundarias, const char* proxy_host,
                        const char* proxy_porta, const char* dir_certificados, char* erro,
                        size_t erro_tam);

// Creates one channel named nome from the URLs under key "url<sufixo>" (or
// the simulator's URLs) and appends it to the table. A channel with an https
// URL verifies its server: against the directory "certificado<sufixo>/"
// beside the channel file when it exists and "certificadohabilitado<sufixo>"
// is non-zero, else against the system's trust store. When that store holds
// no certificate that loads, the channel is not created
// (CANAL_RC_CERTIFICADOS). Only "verificacertificado=0" in section
// webservice turns verification off (a laboratory's choice; see
// CanalSemVerificacao).
int CriaCanal(int simulador, const char* sufixo, const char* nome, char* erro, size_t erro_tam);

// POSTs request on the channel called nome (else the first unnamed channel)
// with path appended to each of its URLs. Returns the result of
// ExecRequisicao, 1 before initialisation, 12 when no channel fits.
int RequisicaoCanal(const char* nome, const char* path, int timeout_recepcao, HttpRequest* request,
                    HttpResponse* response, void* dados_tentativa);

// Scrambled form of url (at most CANAL_URL_MAX characters) as upper-case hex
// into out (2 * length + 1 bytes). false when the URL is too long or out is
// too small.
bool CanalEmbaralhaUrl(const char* url, char* out, size_t out_tam);
// Reverse of CanalEmbaralhaUrl. A value that cannot be read back (odd digit
// count, a non-hex digit, more than CANAL_URL_HEX_MAX digits, a NUL byte)
// gives the empty text and false.
bool CanalDesembaralhaUrl(const char* hex, char* out, size_t out_tam);

// Inspection: the initialisation state, the number of channels, and a copy
// of channel i (false when there is none).
int CanalEstado();
size_t CanalQuantidade();
bool CanalConsulta(size_t i, CanalWebService* out);
// true when some channel talks TLS without verifying its server.
bool CanalSemVerificacao();

// Tests only: frees every channel and returns to state 0. No request may be
// running.
void CanalReiniciaTeste();

#endif
