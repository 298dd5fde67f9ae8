// Insert, read and rewrite of records, the NSU of a slot, the values an
// insert hands back, the dump of used slots and the exhaustion alert.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basico/nbibllog_nsu.h"
#include "basico/nbibllog_protege.h"
#include "nbibllog_internal.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_memory.h"

namespace {

// The hint file DumpIndices writes into, separate from the configuration file the offsets are read
// from.
constexpr const char* kIndices = "/zuvan/./log/indexes.log";

// Little-endian, the same byte order as the words in the log header.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void Poe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Close the files, then store a changed description back (in that order:
// a selection takes the description before the files).
void Termina(LogHandle* h, EstadoLog* e) {
  NblFecha(e);
  NblGuarda(h, e);
}

void DumpIndices(LogHandle* h, EstadoLog* e, uint32_t slot) {
  // Only when HabilitaDumpIndicesUsados is positive, as read by LeConfiguracao.
  if (!h->dump) return;
  // The key matches the offset of the insert's mode: OffsetNsu500K in 500K mode and OffsetNsu
  // otherwise.
  const char* chave = (e->arq.bits & LOG_MODO_500K) ? "OffsetNsu500K" : "OffsetNsu";
  uint32_t dia = static_cast<uint32_t>(std::strtoul(e->aaaammdd, nullptr, 10));
  uint32_t antigo = h->dia_dump.load();
  // A new day resets the last dumped slot to 0; the compare-exchange lets only one thread make
  // that reset.
  if (antigo != dia && h->dia_dump.compare_exchange_strong(antigo, dia)) h->ultimo_dump.store(0);
  uint32_t b = h->ultimo_dump.load();
  for (;;) {
    // Writes only when the slot is more than 50 past the last one written: with b at 100, slot 150
    // returns and slot 151 writes. The clamp to 999999 keeps the sum from overflowing.
    if (std::min<uint32_t>(b, 999999) + 50 >= slot) return;
    // A weak exchange may fail spuriously or because another thread moved the value. Either way b
    // is reloaded and the test repeats, so only one thread writes each step.
    if (h->ultimo_dump.compare_exchange_weak(b, slot)) break;
  }
  char secao[32], valor[16];
  std::snprintf(secao, sizeof secao, "LogFlex_%03d", h->num_log);
  std::snprintf(valor, sizeof valor, "%u", slot);
  // A failure here costs only the operator's hint; the insert goes on.
  VX_InifileWriteString(secao, chave, valor, kIndices);
  // A b of 0 marks the first write of the day, which also records the date.
  if (b == 0) VX_InifileWriteString(secao, "DataVigenciaOffsetNsu", e->aaaammdd, kIndices);
}

void MensagemEsgotamento(LogHandle* h, EstadoLog* e, uint32_t slot) {
  uint32_t limiar, limite;
  // LimitesEsgotamento gives, for this mode and base, the slot where warnings start and the slot
  // taken as the end.
  LimitesEsgotamento(e->arq.bits, e->arq.base, &limiar, &limite);
  if (slot < limiar) return;
  // Past the limit the count stays at 0 rather than wrapping around.
  size_t restam = slot < limite ? limite - slot : 0;
  char texto[400];
  std::snprintf(texto, sizeof texto, "ALERTA: Restam %zu/%zu (%.1f%%) NSUs no arquivo '%s'", restam,
                static_cast<size_t>(limite), 100.0 * static_cast<double>(restam) / limite,
                e->arq.log_path);
  // Type 1 with the file's path as key: NblAlerta repeats the warning for the same file at most
  // once every 900 seconds.
  NblAlerta(h, "MensagemEsgotamento", 1, e->arq.log_path, texto);
}

// Two decimal digits of v (0 to 99), no NUL.
void Dois(char* out, int v) {
  // Keeps only the last two digits: a v of 123 prints "23".
  out[0] = static_cast<char>('0' + (v / 10) % 10);
  out[1] = static_cast<char>('0' + v % 10);
}

// Packs two digits into one byte, the first in the high nibble: 1 and 2 give 0x12.
uint8_t Bcd(int a, int b) { return static_cast<uint8_t>((a & 15) << 4 | (b & 15)); }

void BcdTexto(uint8_t* out, const char* digitos, size_t n) {
  // n digits become n/2 bytes, so "123456" gives 12 34 56. n must be even, because each step reads
  // two digits.
  for (size_t i = 0; i < n; i += 2) out[i / 2] = Bcd(digitos[i] - '0', digitos[i + 1] - '0');
}

void Destinos(EstadoLog* e, va_list ap) {
  // Formatted by hand: this runs on every insert. The operation's day is
  // "YYYYMMDD" in e->aaaammdd already.
  const struct tm& t = e->tm;
  char mmdd[5], hhmmss[7], aammdd[7], aaaammdd[9], aaaa[5], utc[16];
  // e->aaaammdd is "YYYYMMDD", so the month and day start at 4 and the two-digit year at 2.
  std::memcpy(mmdd, e->aaaammdd + 4, 4);
  mmdd[4] = '\0';
  Dois(hhmmss, t.tm_hour);
  Dois(hhmmss + 2, t.tm_min);
  Dois(hhmmss + 4, t.tm_sec);
  hhmmss[6] = '\0';
  std::memcpy(aammdd, e->aaaammdd + 2, 6);
  aammdd[6] = '\0';
  std::memcpy(aaaammdd, e->aaaammdd, 9);
  std::memcpy(aaaa, e->aaaammdd, 4);
  aaaa[4] = '\0';
  // UTC is worked out only for a kind that asks for it.
  struct tm u {};
  bool com_utc = false;
  // UTC comes from the clock now, not from the operation's day. It is computed at most once per
  // call, however many UTC kinds are asked for.
  auto Utc = [&]() -> const struct tm& {
    if (!com_utc) {
      time_t agora = static_cast<time_t>(NblAgora());
      gmtime_r(&agora, &u);
      com_utc = true;
    }
    return u;
  };
  for (;;) {
    // The list is pairs of (kind, destination) ending at kind 0. A null destination still uses up
    // its pair.
    int tipo = va_arg(ap, int);
    if (tipo == 0) break;
    auto* d = va_arg(ap, char*);
    if (d == nullptr) continue;
    auto* b = reinterpret_cast<uint8_t*>(d);
    switch (tipo) {
      // Each kind ending in _Z also copies the terminating NUL, one byte more than the plain kind.
      case LOG_DEST_NSU: std::memcpy(d, e->nsu, 6); break;
      case LOG_DEST_NSU_Z: std::memcpy(d, e->nsu, 7); break;
      case LOG_DEST_MMDD: std::memcpy(d, mmdd, 4); break;
      case LOG_DEST_MMDD_Z: std::memcpy(d, mmdd, 5); break;
      case LOG_DEST_AAMMDD: std::memcpy(d, aammdd, 6); break;
      case LOG_DEST_AAMMDD_Z: std::memcpy(d, aammdd, 7); break;
      case LOG_DEST_AAAAMMDD: std::memcpy(d, aaaammdd, 8); break;
      case LOG_DEST_AAAAMMDD_Z: std::memcpy(d, aaaammdd, 9); break;
      case LOG_DEST_HHMMSS: std::memcpy(d, hhmmss, 6); break;
      case LOG_DEST_HHMMSS_Z: std::memcpy(d, hhmmss, 7); break;
      // No NUL is written: ten characters, month and day followed by the time.
      case LOG_DEST_MMDDHHMMSS:
        std::memcpy(d, mmdd, 4);
        std::memcpy(d + 4, hhmmss, 6);
        break;
      case LOG_DEST_AAAA_Z: std::memcpy(d, aaaa, 5); break;
      case LOG_DEST_UTC_HHMMSS:
      case LOG_DEST_UTC_HHMMSS_Z: {
        const struct tm& x = Utc();
        Dois(utc, x.tm_hour);
        Dois(utc + 2, x.tm_min);
        Dois(utc + 4, x.tm_sec);
        utc[6] = '\0';
        std::memcpy(d, utc, tipo == LOG_DEST_UTC_HHMMSS ? 6 : 7);
        break;
      }
      case LOG_DEST_UTC_MMDDHHMMSS: {
        const struct tm& x = Utc();
        Dois(utc, x.tm_mon + 1);
        Dois(utc + 2, x.tm_mday);
        Dois(utc + 4, x.tm_hour);
        Dois(utc + 6, x.tm_min);
        Dois(utc + 8, x.tm_sec);
        std::memcpy(d, utc, 10);
        break;
      }
      case LOG_DEST_NSU_BCD: BcdTexto(b, e->nsu, 6); break;
      case LOG_DEST_MMDD_BCD: BcdTexto(b, mmdd, 4); break;
      case LOG_DEST_HHMMSS_BCD: BcdTexto(b, hhmmss, 6); break;
      case LOG_DEST_MMDDHHMMSS_BCD:
        BcdTexto(b, mmdd, 4);
        // The month and day take two BCD bytes, so the time starts at b + 2 and takes three more.
        BcdTexto(b + 2, hhmmss, 6);
        break;
      case LOG_DEST_NSU_B36:
      case LOG_DEST_NSU_B36_Z: {
        char* fim = nullptr;
        unsigned long n = std::strtoul(e->nsu, &fim, 10);
        // Only an NSU of exactly six decimal digits is converted; anything else becomes 0 and
        // prints "0000".
        if (fim == nullptr || fim != e->nsu + 6) n = 0;
        static const char kDig[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        char t36[5] = "0000";
        // Four base-36 digits reach 1679615, more than any six-digit NSU. For example, 123456 =
        // 2·46656 + 23·1296 + 9·36 + 12 gives "2N9C".
        for (int i = 3; i >= 0 && n > 0; --i) {
          t36[i] = kDig[n % 36];
          n /= 36;
        }
        std::memcpy(d, t36, tipo == LOG_DEST_NSU_B36 ? 4 : 5);
        break;
      }
      default: break;
    }
  }
}

bool CampoPrincipal(const LogHandle* h, CampoId id) {
  const CampoLog& c = h->campos[id];
  // A field is read from the main record only when it is present (tam > 0) and Normaliza placed it
  // in the main part.
  return c.tam > 0 && c.principal;
}

int ConfereTamanhos(const LogHandle* h, const EstadoLog* e) {
  // A file made with other record sizes cannot take this handle's records
  // without overlapping its slots.
  if (e->arq.tam_principal != static_cast<uint32_t>(h->tam_principal)) return VX_EILSEQ;
  if (e->ext != nullptr && e->arq.tam_extensao != static_cast<uint32_t>(h->tam_extensao)) return VX_EILSEQ;
  return VX_SUCCESS;
}

}  // namespace

int NblSlotDoNsu(LogHandle* h, EstadoLog* e, const char* nsu, uint32_t* slot) {
  // Any failure to map the NSU becomes VX_EACCES, the same code as a slot out of range.
  if (SlotDoNsu(e->arq.bits, e->arq.base, e->tm.tm_mday, nsu, slot) != VX_SUCCESS) return VX_EACCES;
  // Kept on purpose: after a chronological re-base the records written
  // before it lie below the new offset and must stay reachable, so a file
  // with the skip in force accepts every slot from 1 (searches do the same).
  bool rebase = (e->arq.bits & (LOG_MODO_500K | LOG_SKIP_CRONICO)) == (LOG_MODO_500K | LOG_SKIP_CRONICO);
  // Without the re-base, slots at or below the offset are refused: with an offset of 15000, slot
  // 15001 is the lowest accepted.
  uint32_t minimo = rebase ? 1 : e->arq.offset + 1;
  // The upper bound is the number of slots the file holds now, so an NSU beyond the end of the
  // file is refused.
  if (*slot < minimo || *slot >= NblSlots(e->tam_log, e->arq.tam_principal)) return VX_EACCES;
  return VX_SUCCESS;
}

bool NblPertence(LogHandle* h, const EstadoLog* e, const uint8_t* r) {
  bool vazio = true;
  // The loop stops at the first nonzero byte.
  for (int32_t i = 0; i < h->tam_principal && vazio; ++i) vazio = r[i] == 0;
  if (vazio) return false;   // a slot never written (sparse part, or skipped)
  if (CampoPrincipal(h, CAMPO_NUM_LOG)) {
    const CampoLog& c = h->campos[CAMPO_NUM_LOG];
    // A 2-byte field is little-endian. With a 1-byte field only the low byte counts, so a num_log
    // of 315 expects 59.
    int v = c.tam == 1 ? r[c.offset] : (r[c.offset] | r[c.offset + 1] << 8);
    int esperado = c.tam == 1 ? (h->num_log & 0xFF) : h->num_log;
    if (v != esperado) return false;
  }
  if (CampoPrincipal(h, CAMPO_EMPRESA) && !e->qualquer_empresa) {
    const CampoLog& c = h->campos[CAMPO_EMPRESA];
    // e->empresa is zero-padded to 8 bytes by NblPreparaEstado, so a shorter code must match a
    // record whose remaining bytes are zero.
    if (std::memcmp(r + c.offset, e->empresa, 8) != 0) return false;
  }
  return true;
}

int NblLeSlot(LogHandle* h, EstadoLog* e, uint32_t slot, uint8_t* principal, uint8_t* extensao) {
  // A size mismatch stops the read before any slot is touched.
  int rc = ConfereTamanhos(h, e);
  if (rc == VX_SUCCESS) rc = NblLeRegistro(h, e->log, slot, e->arq.tam_principal, principal, true);
  if (rc != VX_SUCCESS) return rc;
  if (!NblPertence(h, e, principal)) return VX_ENOENT;
  // The extension is read only when the caller gave a buffer, the EXT file is open and the
  // handle's test says this record has one. Otherwise the buffer is left untouched.
  if (extensao != nullptr && e->ext != nullptr && e->arq.tam_extensao > 0 &&
      h->tem_extensao(principal)) {
    uint32_t n = Le32(principal + h->pos_num_extensao);
    // An EXT slot number of 0 means the record has no extension.
    if (n != 0) rc = NblLeRegistro(h, e->ext, n, e->arq.tam_extensao, extensao, false);
  }
  return rc;
}

void NblNotificaEspelho(LogHandle* h, EstadoLog* e, int operacao, const uint8_t* principal,
                        const uint8_t* extensao) {
  if (!EspelhoLigado()) return;
  // The mirror gets the records as the log keeps them: the protected field
  // scrambled, never the card number in clear.
  auto* p = static_cast<uint8_t*>(VX_Malloc(static_cast<size_t>(h->tam_principal)));
  uint8_t* x = nullptr;
  // Without memory for the main copy, no notification goes out.
  if (p == nullptr) return;
  std::memcpy(p, principal, static_cast<size_t>(h->tam_principal));
  NblProtegeParte(h, p, static_cast<uint32_t>(h->tam_principal), true, 1);
  if (extensao != nullptr && h->tam_extensao > 0) {
    x = static_cast<uint8_t*>(VX_Malloc(static_cast<size_t>(h->tam_extensao)));
    // Without memory for the extension copy, the notification carries the main record only.
    if (x != nullptr) {
      std::memcpy(x, extensao, static_cast<size_t>(h->tam_extensao));
      NblProtegeParte(h, x, static_cast<uint32_t>(h->tam_extensao), false, 1);
    }
  }
  char codigo[9];
  char grupo[7];
  // The company's group is sent instead of the company, unless LOG_ESPELHO_EMPRESA was given or no
  // group is found. codigo holds up to 8 characters plus a NUL.
  if (!e->espelho_empresa && NblGrupoDaEmpresa(h->num_log, e->empresa, grupo) == VX_SUCCESS) {
    std::snprintf(codigo, sizeof codigo, "%s", grupo);
  } else {
    std::snprintf(codigo, sizeof codigo, "%s", e->empresa);
  }
  NotificacaoEspelho n{};
  n.operacao = static_cast<uint16_t>(operacao);
  n.num_log = static_cast<uint16_t>(h->num_log);
  n.data = e->aaaammdd;
  n.codigo = codigo;
  n.nsu = e->nsu;
  n.principal = p;
  n.tam_principal = static_cast<size_t>(h->tam_principal);
  FaixaExportacao faixas[NBL_MAX_FAIXAS];
  if (x != nullptr) {
    // The ranges are copied into a local array under the lock, so a concurrent
    // VX_LogDefineExportacaoV cannot change them while the notification is built.
    std::lock_guard<std::mutex> g(h->faixas_mutex);
    n.n_faixas = static_cast<size_t>(h->n_faixas);
    std::memcpy(faixas, h->faixas, sizeof(FaixaExportacao) * n.n_faixas);
    n.extensao = x;
    n.faixas = faixas;
  }
  if (CampoPrincipal(h, CAMPO_CONTADOR)) n.contador = principal[h->campos[CAMPO_CONTADOR].offset];
  // n's pointers lead into this frame, into e and into the two buffers freed right after the call.
  InsereLogTransferencia(n);
  VX_Free(x);
  VX_Free(p);
}

int VX_LogInsereCacheVa(LogHandle* handle, const char* empresa, const char* subchave,
                        void* principal, const void* extensao, const char* mmdd, uint32_t flags,
                        va_list ap) {
  NBL_FRAME("VX_LogInsereCacheV");
  LogHandle* h = NblHandle(handle);
  if (h == nullptr) return VX_ENOMEM;
  if (empresa == nullptr || principal == nullptr || h->tam_principal <= 0) return VX_EINVAL;
  // On every 1000th insert on this handle, idle entries are released with 28800 and
  // NblDescricoesMudaram is called.
  if ((h->insercoes.fetch_add(1) + 1) % 1000 == 0) {
    BZ_RadixLiberaOciosos(h->arquivos, 28800);
    NblDescricoesMudaram();
  }
  EstadoLog e;
  int rc = NblPreparaEstado(h, &e, empresa, subchave, mmdd, 0);
  if (rc != VX_SUCCESS) return rc;
  e.espelho_empresa = (flags & LOG_ESPELHO_EMPRESA) != 0;
  rc = NblSeleciona(h, &e);
  if (rc == VX_SUCCESS) rc = NblAbre(h, &e);
  if (rc != VX_SUCCESS) return rc;
  // A size mismatch stays in rc: no slot is used, but Termina still closes the files.
  rc = ConfereTamanhos(h, &e);
  auto* p = static_cast<uint8_t*>(principal);
  // The slot count is also the index just past the file's end, so each insert appends. A file
  // still at or below the offset starts at offset + 1, so an offset of 15000 gives slot 15001.
  uint32_t slot = NblSlots(e.tam_log, e.arq.tam_principal);
  if (slot <= e.arq.offset) slot = e.arq.offset + 1;
  if (rc == VX_SUCCESS) {
    DumpIndices(h, &e, slot);
    MensagemEsgotamento(h, &e, slot);
    // slot is passed by pointer, and the NSU text is written into e.nsu, where Destinos and the
    // mirror read it.
    rc = NsuDoSlot(e.arq.bits, e.arq.base, e.tm.tm_mday, &slot, e.nsu);
  }
  if (rc == VX_SUCCESS) {
    e.slot = slot;
    // The destinations are filled before the records are written: they
    // usually point into the caller's main record (its NSU, date, time).
    Destinos(&e, ap);
    // A new record starts its counter at 1, and each NblReescreve adds one from there.
    if (CampoPrincipal(h, CAMPO_CONTADOR)) p[h->campos[CAMPO_CONTADOR].offset] = 1;
    bool com_ext = e.ext != nullptr && extensao != nullptr && h->tem_extensao(p);
    // What goes to the file: the caller's record, or, without an extension
    // record, a copy whose slot number says so. The caller's own field is
    // left as it was; the file must not name a slot no one wrote, or a read
    // would fail on it and a rewrite could write there.
    uint8_t* gravado = p;
    if (com_ext) {
      // The extension goes at the end of the EXT file, and the caller's own main record receives
      // that slot number.
      uint32_t xslot = NblSlots(e.tam_ext, e.arq.tam_extensao);
      Poe32(p + h->pos_num_extensao, xslot);
      // The extension is written before the main record, so a main record on disk names an
      // extension that is already written.
      rc = NblGravaRegistro(h, e.ext, xslot, e.arq.tam_extensao,
                            static_cast<const uint8_t*>(extensao), false);
    } else if (h->tem_ext_nome && Le32(p + h->pos_num_extensao) != 0) {
      gravado = static_cast<uint8_t*>(VX_Malloc(static_cast<size_t>(h->tam_principal)));
      if (gravado == nullptr) {
        rc = VX_ENOMEM;
      } else {
        std::memcpy(gravado, p, static_cast<size_t>(h->tam_principal));
        Poe32(gravado + h->pos_num_extensao, 0);
      }
    }
    if (rc == VX_SUCCESS) rc = NblGravaRegistro(h, e.log, slot, e.arq.tam_principal, gravado, true);
    if (rc == VX_SUCCESS) {
      // The mirror receives gravado, the record as the file holds it.
      NblNotificaEspelho(h, &e, 0, gravado, com_ext ? static_cast<const uint8_t*>(extensao) : nullptr);
    }
    if (gravado != p) VX_Free(gravado);
  }
  Termina(h, &e);
  return rc;
}

int VX_LogInsereCacheV(LogHandle* handle, const char* empresa, const char* subchave,
                       void* principal, const void* extensao, const char* mmdd, uint32_t flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int rc = VX_LogInsereCacheVa(handle, empresa, subchave, principal, extensao, mmdd, flags, ap);
  va_end(ap);
  return rc;
}

int VX_LogLeCache(LogHandle* handle, const char* empresa, const char* subchave, void* principal,
                  void* extensao, const char* nsu, const char* mmdd) {
  NBL_FRAME("VX_LogLeCache");
  LogHandle* h = NblHandle(handle);
  if (h == nullptr) return VX_ENOMEM;
  int rc = VX_EINVAL;
  if (empresa != nullptr && principal != nullptr && nsu != nullptr && h->tam_principal > 0) {
    EstadoLog e;
    rc = NblPreparaEstado(h, &e, empresa, subchave, mmdd, 1);
    e.sem_ext = extensao == nullptr;
    if (rc == VX_SUCCESS) rc = NblSeleciona(h, &e);
    if (rc == VX_SUCCESS) {
      rc = NblAbre(h, &e);
      uint32_t slot = 0;
      if (rc == VX_SUCCESS) rc = NblSlotDoNsu(h, &e, nsu, &slot);
      if (rc == VX_SUCCESS) {
        rc = NblLeSlot(h, &e, slot, static_cast<uint8_t*>(principal), static_cast<uint8_t*>(extensao));
      }
      // Reached whenever selection succeeded, including after a failed open or NSU lookup.
      Termina(h, &e);
    }
  }
  if (rc != VX_SUCCESS) {
    // On any failure both buffers are zeroed, so the caller never sees a partial or stale record.
    if (principal != nullptr && h->tam_principal > 0) std::memset(principal, 0, h->tam_principal);
    if (extensao != nullptr && h->tam_extensao > 0) std::memset(extensao, 0, h->tam_extensao);
  }
  return rc;
}

int NblReescreve(LogHandle* h, EstadoLog* e, void* principal, const void* extensao, const char* nsu,
                 uint32_t flags) {
  e->espelho_empresa = (flags & LOG_ESPELHO_EMPRESA) != 0;
  int rc = NblSeleciona(h, e);
  if (rc == VX_SUCCESS) rc = NblAbre(h, e);
  if (rc != VX_SUCCESS) return rc;
  rc = ConfereTamanhos(h, e);
  uint32_t slot = 0;
  if (rc == VX_SUCCESS) rc = NblSlotDoNsu(h, e, nsu, &slot);
  auto* p = static_cast<uint8_t*>(principal);
  if (rc == VX_SUCCESS) {
    // The slot must hold a record of this log and company: a wrong NSU must
    // not overwrite another module's transaction in a shared file.
    auto* atual = static_cast<uint8_t*>(VX_Malloc(e->arq.tam_principal));
    rc = atual == nullptr ? VX_ENOMEM : NblLeRegistro(h, e->log, slot, e->arq.tam_principal, atual, true);
    if (rc == VX_SUCCESS && !NblPertence(h, e, atual)) rc = VX_ENOENT;
    VX_Free(atual);
  }
  if (rc == VX_SUCCESS) {
    e->slot = slot;
    // Keeps at most six characters of the NSU for the mirror notification.
    std::snprintf(e->nsu, sizeof e->nsu, "%.6s", nsu);
    if (CampoPrincipal(h, CAMPO_CONTADOR)) {
      uint8_t& c = p[h->campos[CAMPO_CONTADOR].offset];
      // A counter of 0 stays 0; otherwise it grows by one, and 255 wraps to 0 and stays there from
      // then on.
      if (c != 0) c = static_cast<uint8_t>(c + 1);
    }
    const uint8_t* x = nullptr;
    // Unlike an insert, the extension slot comes from the caller's main record. A value of 0 means
    // none, and then the extension is neither written nor mirrored.
    if (e->ext != nullptr && extensao != nullptr && h->tem_ext_nome) {
      uint32_t n = Le32(p + h->pos_num_extensao);
      if (n != 0) {
        // Only slots below the EXT file's current count are accepted.
        if (n >= NblSlots(e->tam_ext, e->arq.tam_extensao)) {
          rc = VX_EACCES;   // not a slot this EXT file has handed out
        } else {
          x = static_cast<const uint8_t*>(extensao);
          rc = NblGravaRegistro(h, e->ext, n, e->arq.tam_extensao, x, false);
        }
      }
    }
    // The main record is written last, after its extension.
    if (rc == VX_SUCCESS) rc = NblGravaRegistro(h, e->log, slot, e->arq.tam_principal, p, true);
    if (rc == VX_SUCCESS) NblNotificaEspelho(h, e, 1, p, x);
  }
  Termina(h, e);
  return rc;
}

int VX_LogGravaCache(LogHandle* handle, const char* empresa, const char* subchave, void* principal,
                     const void* extensao, const char* nsu, const char* mmdd, uint32_t flags) {
  NBL_FRAME("VX_LogGravaCache");
  LogHandle* h = NblHandle(handle);
  if (h == nullptr) return VX_ENOMEM;
  if (empresa == nullptr || principal == nullptr || nsu == nullptr || h->tam_principal <= 0) {
    return VX_EINVAL;
  }
  EstadoLog e;
  int rc = NblPreparaEstado(h, &e, empresa, subchave, mmdd, 0);
  if (rc != VX_SUCCESS) return rc;
  // Once the files are open, NblReescreve calls Termina itself, so nothing follows here.
  return NblReescreve(h, &e, principal, extensao, nsu, flags);
}
