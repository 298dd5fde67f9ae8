// Terminal opening, opening broadcast and the company's host opening.
#include "norvask/zuvnorvask_abertura.h"

#include <cstdio>
#include <cstring>

#include "basico/interpdv.h"
#include "basico/nbibllog.h"
#include "basico/servico.h"
#include "norvask/comunic.h"
#include "norvask/zuvnorvask_bins.h"
#include "norvask/zuvnorvask_data.h"
#include "norvask/zuvnorvask_insere.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_responde.h"
#include "norvask/zuvnorvask_trace.h"
#include "vxpr/vx_trace.h"

namespace {

// Text of the 'D' field in the terminal-opened reply; its length is taken without the NUL.
constexpr const char kTerminalAberto[] = "Terminal Aberto";

// Days in month mes (1 to 12) of a two-digit year: every year divisible by four, 00 included, gets
// a 29-day February.
int DiasNoMes(int mes, int ano) {
  static const int kDias[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mes == 2 && ano % 4 == 0) return 29;
  return kDias[(mes - 1) % 12];
}

// Parses today's "%m/%d/%y" text.
bool LeDataTexto(const char* t, int* mes, int* dia, int* ano) {
  return std::sscanf(t, "%2d/%2d/%2d", mes, dia, ano) == 3 && *mes >= 1 && *mes <= 12 && *dia >= 1 &&
         *dia <= 31;
}

}  // namespace

// Moves the date in bytes 88 to 91 of a company record forward. It runs only while byte 91 is
// zero. Up to three leading digits at 88 to 90 give a day count, which is added to the given date.
// The result is then written as MMDD over bytes 88 to 91. Example: "005" with 12/29/23 steps to
// 12/30, 12/31, 01/01/24, 01/02 and 01/03, and writes "0103". Byte 91 then holds a digit, so later
// calls on the same cached record return false and leave it alone.
bool aplica_data_cnf(uint8_t* cnf, int mes, int dia, int ano) {
  if (cnf[91] != 0) return false;
  int n = 0;
  // Stops at the first non-digit, so "5" followed by a non-digit gives a count of 5, and no digits
  // give 0, which leaves the date unchanged.
  for (int i = 88; i < 91 && cnf[i] >= '0' && cnf[i] <= '9'; ++i) n = n * 10 + (cnf[i] - '0');
  while (n-- > 0) {
    if (++dia > DiasNoMes(mes, ano)) {
      dia = 1;
      if (++mes > 12) {
        mes = 1;
        ano = (ano + 1) % 100;
      }
    }
  }
  char mmdd[5];
  std::snprintf(mmdd, sizeof mmdd, "%02d%02d", mes, dia);
  std::memcpy(cnf + 88, mmdd, 4);
  return true;
}

// Fills the 81 bytes 0 to 80 of field 'C' from fixed offsets of the company record: 72 bytes from
// 28, two from 16, two each from 512 and 514, then single bytes 516 to 518.
void monta_campo_c(const uint8_t* cnf, uint8_t out[CAMPO_C_TAMANHO]) {
  std::memcpy(out, cnf + 28, 72);
  std::memcpy(out + 72, cnf + 16, 2);
  std::memcpy(out + 74, cnf + 512, 2);
  std::memcpy(out + 76, cnf + 514, 2);
  out[78] = cnf[516];
  out[79] = cnf[517];
  out[80] = cnf[518];
}

// Builds the terminal-opened reply: the request's header marked accepted, then field 'D' with the
// text and field 'C' from the company record. Returns the full length, or 0 when tam cannot hold
// the header plus dados, in which case nothing is written.
size_t monta_terminal_aberto(EmpresaRede* e, const uint8_t* req, uint8_t* out, size_t tam) {
  constexpr size_t nt = sizeof kTerminalAberto - 1;
  // Counts both field bodies plus two bytes for each of the two fields.
  const size_t dados = nt + 2 + CAMPO_C_TAMANHO + 2;
  if (tam < MSGPDV_CABECALHO + dados) return 0;
  uint8_t campo_c[CAMPO_C_TAMANHO];
  {
    // Workers of one company share its cached record: the date rule
    // rewrites it, so it is applied and read under the entry's lock.
    std::lock_guard<std::mutex> l(e->trava);
    int mes, dia, ano;
    // When today's text does not parse, the record is read as it stands.
    if (LeDataTexto(data_texto(), &mes, &dia, &ano)) aplica_data_cnf(e->cnf, mes, dia, ano);
    monta_campo_c(e->cnf, campo_c);
  }
  std::memcpy(out, req, MSGPDV_CABECALHO);
  out[2] = RESP_ACEITA;
  poe16(out + 28, static_cast<uint16_t>(dados));
  uint8_t* p = out + MSGPDV_CABECALHO;
  p += grava_campo_resposta(p, 'D', kTerminalAberto, nt);
  p += grava_campo_resposta(p, 'C', campo_c, sizeof campo_c);
  return static_cast<size_t>(p - out);
}

// Asks the host to open the company. The opening is logged first, then sent, and the company's
// state is moved from the answer. Returns 1 only when the company ends up open.
int solicita_abertura(EmpresaRede* e, const uint8_t* msg) {
  VX_FRAME("ZUVNORVASK", "solicita_abertura", NORVASK_UNIDADE);
  RegistroTrn reg{};
  reg.status = TRN_EM_ANDAMENTO;
  reg.tipo = TIPO_ABERTURA;
  std::memcpy(reg.terminal, msg + 4, 8);
  std::memcpy(reg.canal, msg + 12, 3);
  reg.sequencia = msg[15];
  std::memcpy(reg.empresa, e->codigo, 8);
  std::memcpy(reg.formato, msg, 2);
  poe16(reg.rede, NORVASK_REDE);
  std::memcpy(reg.estab, e->estab, sizeof reg.estab - 1);
  std::memcpy(reg.cod_proc, "910000", 7);

  // Without a logged record there is nothing to send or rewrite, so the company is marked failed
  // at once.
  if (insere_trn(&reg, nullptr) != VX_SUCCESS) {
    NORVASK_TRACE("solicita_abertura", NORVASK_UNIDADE, "Erro na gravacao da Log [1]");
    e->estado.store(EMP_ABERTURA_FALHOU);
    return 0;
  }
  // The log keys the record by the day it was inserted under; the host's
  // answer may carry another date into the record.
  char nsu[7], mmdd[5];
  std::memcpy(nsu, reg.nsu, sizeof nsu);
  std::memcpy(mmdd, reg.data, sizeof mmdd);

  RespostaHost resp{};
  int ok;
  {
    // The company context is scoped to the host exchange alone and ends before the later steps.
    ContextoRespEmpresa contexto(e, mmdd);
    ok = EnviaRecebeHostAuth(SELETOR_ABERTURA, norvask_info_http(), &reg, nullptr, &resp);
  }
  if (ok == 1) {
    // A valid answer that left the company neither open nor failed (no
    // answer processing in this program) must not leave it refused forever.
    uint8_t esperado = EMP_ABERTURA;
    // Moves the state only if it is still opening, so an open or failed state set meanwhile is
    // kept.
    e->estado.compare_exchange_strong(esperado, EMP_ABERTURA_FALHOU);
    char empresa[9] = {};
    std::memcpy(empresa, e->codigo, 8);
    // The credit BIN list and the broadcast go out after any valid answer, even when the company
    // did not end up open.
    EnviaBinsCredito(empresa);
    envia_difusao_abertura();
    return e->estado.load() == EMP_ABERTA ? 1 : 0;
  }
  e->estado.store(EMP_ABERTURA_FALHOU);
  reg.status = TRN_SEM_RESPOSTA;
  // Rewritten under the nsu and mmdd it was inserted with, marked as having no answer.
  if (VX_LogGravaCache(nullptr, reg.empresa, nullptr, &reg, nullptr, nsu, mmdd, 0) != VX_SUCCESS)
    NORVASK_TRACE("solicita_abertura", NORVASK_UNIDADE, "Erro regrava confirmacao");
  return 0;
}

// The host opening is asked for only while the company is in the opening state, and *abriu then
// becomes true whatever the outcome. msg[3] then selects the reply: 3 sends the broadcast, 1 sends
// the terminal-opened reply, and any other value sends nothing.
void trata_abertura(EmpresaRede* e, const uint8_t* msg, bool* abriu) {
  VX_FRAME("ZUVNORVASK", "trata_abertura", NORVASK_UNIDADE);
  if (e->estado.load() == EMP_ABERTURA) {
    solicita_abertura(e, msg);
    *abriu = true;
  }
  if (msg[3] == 3) {
    envia_difusao_abertura();
  } else if (msg[3] == 1) {
    uint8_t out[MSGPDV_CABECALHO + 128];
    size_t n = monta_terminal_aberto(e, msg, out, sizeof out);
    // A zero length means the buffer was too small, and nothing goes to the terminal.
    if (n > 0) EnviaMensagemPdv(out, n);
  }
}
