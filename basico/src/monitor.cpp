// The trace handler of the base library and the reporting functions that
// dispatch to it.
//
// Records of the two kinds this library defines go to their writers; every
// other record passes a level filter with one threshold per destination
// (console, audit, alert), all 10: a destination takes a record whose level
// is at most its threshold. The runtime's error (30) and exception (20)
// records therefore reach none of them.
#include "basico/monitor.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basico/console.h"
#include "monitor_internal.h"

namespace {

constexpr int kLimiarConsole = 10;
constexpr int kLimiarAudit = 10;
constexpr int kLimiarAlerta = 10;

// Text for a record of another kind: where it came from and what failed.
void TextoRegistro(const VX_TRACEMSG* r, char* out, size_t size) {
  const char* type = r->type && r->type->type_name ? r->type->type_name : "";
  const char* fn = r->function ? r->function : "";
  if (strcmp(type, VX_TRACEMSG_LIBC) == 0 || strcmp(type, VX_TRACEMSG_WINSOCK) == 0) {
    auto* t = reinterpret_cast<const VX_TRACEMSG_LIBC_T*>(r->type);
    snprintf(out, size, "%s %s: %s falhou (%s)", r->module ? r->module : "", fn,
             t->failed ? t->failed : "", VX_ErrorName(VX_ErrorFromSystem(t->error)));
  } else {
    snprintf(out, size, "%s %s: %s", r->module ? r->module : "", fn, type);
  }
}

struct BasicoHandler {
  VX_TRACE_HANDLER base;
};

int Trata(const VX_TRACEMSG* r, VX_TRACE_HANDLER*) {
  if (r == nullptr || r->type == nullptr || r->type->type_name == nullptr) return VX_SUCCESS;
  const char* type = r->type->type_name;
  if (strcmp(type, TRACE_GRAVAAUDIT) == 0) {
    monitor::GravaAudit(r, reinterpret_cast<const TRACE_GRAVAAUDIT_T*>(r->type));
    return VX_SUCCESS;
  }
  if (strcmp(type, TRACE_ESCREVEMENSAGEM) == 0) {
    monitor::EscreveMensagem(reinterpret_cast<const TRACE_ESCREVEMENSAGEM_T*>(r->type)->text);
    return VX_SUCCESS;
  }
  const bool console = kLimiarConsole >= r->level && console_ativo();
  const bool audit = kLimiarAudit >= r->level;
  const bool alerta = kLimiarAlerta >= r->level;
  if (!console && !audit && !alerta) return VX_SUCCESS;
  char text[512];
  TextoRegistro(r, text, sizeof text);
  if (console) console_printf("%s\n", text);
  if (audit) {
    TRACE_GRAVAAUDIT_T t{};
    t.head.type_name = TRACE_GRAVAAUDIT;
    t.head.frame = r->type->frame;
    t.kind = AUDIT_TEXTO;
    t.data = text;
    t.length = strlen(text);
    monitor::GravaAudit(r, &t);
  }
  if (alerta) monitor::EscreveMensagem(text);
  return VX_SUCCESS;
}

BasicoHandler g_handler{{Trata}};

// Builds, dispatches and pops a record whose frame is the caller's place.
void Despacha(VX_TRACEMSG_TYPE* type, const char* module, const char* function, const char* file,
              int line) {
  VX_TRACEMSG_SRC frame{};
  VX_TraceFramePush(&frame, module, function, file, line);
  type->frame = frame.push_result == VX_SUCCESS ? &frame : VX_TraceFrameCurrent();
  VX_TRACEMSG r{};
  memcpy(r.tag, "VX_TRACEMSG", 12);
  r.type = type;
  r.module = module ? module : "";
  r.function = function ? function : "";
  r.file = file ? file : "";
  r.line = line;
  r.level = VX_TRACE_LEVEL_EXCEPTION;  // 20: both kinds of this library
  VX_TraceDispatch(&r);
  VX_TraceFramePop(&frame);
}

}  // namespace

bool console_ativo() {
  const char* v = getenv("ZUTRACE");
  return v != nullptr && strcmp(v, "ON") == 0;
}

int VX_BasicoTraceInstala() { return VX_TraceHandlerSet(&g_handler.base, "", 3); }

void VX_AuditGrava(uint8_t kind, const void* data, size_t length, const AuditMascara* masks,
                   size_t mask_count, const char* module, const char* function, const char* file,
                   int line) {
  TRACE_GRAVAAUDIT_T t{};
  t.head.type_name = TRACE_GRAVAAUDIT;
  t.kind = kind;
  t.data = data;
  t.length = data ? length : 0;
  t.masks = masks;
  t.mask_count = masks ? mask_count : 0;
  Despacha(&t.head, module, function, file, line);
}

void VX_AuditTexto(uint8_t kind, const char* text, size_t length, const char* module,
                   const char* function, const char* file, int line) {
  if (text == nullptr) text = "";
  if (length == SIZE_MAX) length = strlen(text);
  VX_AuditGrava(kind, text, length, nullptr, 0, module, function, file, line);
}

void VX_AuditTextoF(uint8_t kind, const char* module, const char* function, const char* file,
                    int line, const char* format, ...) {
  char text[513];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  VX_AuditTexto(kind, text, SIZE_MAX, module, function, file, line);
}

void VX_Alerta(const char* module, const char* function, const char* file, int line, const char* text) {
  TRACE_ESCREVEMENSAGEM_T t{};
  t.head.type_name = TRACE_ESCREVEMENSAGEM;
  t.text = text ? text : "";
  Despacha(&t.head, module, function, file, line);
}

void VX_AlertaAudit(const char* module, const char* function, const char* file, int line,
                    const char* text) {
  VX_AuditTexto(AUDIT_ALERTA, text, SIZE_MAX, module, function, file, line);
  VX_Alerta(module, function, file, line, text);
}
