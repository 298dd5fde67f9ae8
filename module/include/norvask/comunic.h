// The host exchange: the module's HTTP settings, the set-up of its
// web-service channel, the web-service library's trace callback, and the
// three exchanges with the Norvask host (authorisation, confirmation,
// reversal). Host texts are posted as form bodies on the default channel of
// the service "norvask"; what the host answers is parsed and checked by the
// codec, and a valid authorisation answer goes on to the answer processing.
#ifndef NORVASK_COMUNIC_H
#define NORVASK_COMUNIC_H

#include <cstddef>
#include <cstdint>

#include "norvask/rotinasXML.h"
#include "norvask/zuvnorvask_registros.h"

// The module's HTTP settings, filled once at start-up and read by every
// worker afterwards. The proxy fields hold what the configuration gives,
// whole (up to 100 characters each), and the URL up to the channel file's
// longest URL.
struct InfoHttp {
  char proxy_host[101];
  char proxy_porta[101];
  int32_t timeout;          // seconds to wait for the host's answer
  char content_type[50];
  char url[256];
};

// The host's service name in the channel layer and the configuration file
// of the module's host settings.
inline constexpr const char COMUNIC_SERVICO[] = "norvask";
inline constexpr const char COMUNIC_INI[] = "/zuvan/./config/ComunicWebService.ini";
inline constexpr int COMUNIC_TIMEOUT_PADRAO = 30;
inline constexpr int COMUNIC_TENTATIVAS = 3;

// Reads section "rede_263" of ComunicWebService.ini into info and writes the
// URL and proxy into the channel file. Only https URLs are accepted: any
// other is traced and is an operator alert naming the file, section and
// key. In simulator mode the URL is the local simulator's. 1 success, 0
// failure (start-up stops).
int CarregaInformacoesHttp(int simulador, InfoHttp* info);

// Sets up the channel layer (default channel of "norvask"). 0 or the
// channel layer's code (traced with its text). A trust store that does not
// load (CANAL_RC_CERTIFICADOS) is an operator alert, and so, at every
// start-up, is a channel whose server is not verified.
int inicializacomunicacaowebservice(int simulador);

// Whether every URL the module may post card data to is https: the
// primary and the secondary URL of its channel, and every entry of either
// when it is a '|' list, whichever file they came from (written from
// ComunicWebService.ini, or kept by the configuration tool). Otherwise an
// operator alert names the channel file, section and key, and the answer
// is false: start-up stops. verificacertificado=0 changes nothing here. In
// simulator mode, or before the channel layer has read its file, true.
bool UrlsHostHttps();

// The raised audit level ([Geral] AumentaNivelTrace = 1 in
// ComunicWebService.ini): read it, or set it (start-up and tests).
bool LeAumentaNivelTrace();
void DefineAumentaNivelTrace(bool ligado);

// Trace callback of the web-service library. With the raised audit level,
// levels up to 7 go to the module's trace; otherwise levels up to 1 go to
// the console (when it is on) and to the module's trace.
void AuditPrintf(int nivel, const char* tag, int tamanho, const char* texto);

// The answer processing that a valid authorisation answer is handed to.
// The module installs it at start-up; without one the answer is only
// validated.
using TrataRespFn = void (*)(RegistroTrn* reg, RespostaHost* resp);
void DefineTrataResp(TrataRespFn fn);

// One authorisation, opening or BIN query exchange: builds the text of
// seletor, posts it once, parses and validates the answer into resp and
// runs the answer processing. dc may be null when the selector needs no
// card data. 1 when a valid answer was received and processed, else 0.
int EnviaRecebeHostAuth(uint8_t seletor, const InfoHttp* info, RegistroTrn* reg,
                        const DadosCartao* dc, RespostaHost* resp);

// Confirmation (0202): up to COMUNIC_TENTATIVAS posts until the answer
// validates; 1 whatever the host answered. 0 when the text could not be
// built (traced "Erro montagem mensagem host"): nothing was sent.
int EnviaRecebeHostConfirm(const InfoHttp* info, RegistroTrn* reg);

// Reversal (0420) of a sale (kinds 32 and 48): up to COMUNIC_TENTATIVAS
// posts until the answer validates; 1. Any other kind, or a text that could
// not be built: 0, nothing sent.
int EnviaRecebeHostDesfaz(const InfoHttp* info, RegistroTrn* reg);

// What the posts of a reversal came to.
struct ResultadoDesfaz {
  int rc;          // result of the last post (0: the host answered)
  int postagens;   // posts made
  bool aceito;     // a valid "0430" arrived
};

// The reversal with a chosen number of posts (clamped to 1..
// COMUNIC_TENTATIVAS), telling whether the host took it: what the store of
// unacknowledged reversals needs and EnviaRecebeHostDesfaz does not say.
// 0 with *out zeroed when nothing was sent (kind other than 32 and 48, or
// a text that could not be built); 1 otherwise.
int EnviaRecebeHostDesfazTentativas(const InfoHttp* info, RegistroTrn* reg, int tentativas, ResultadoDesfaz* out);

#endif
