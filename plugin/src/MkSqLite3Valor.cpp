// Conversions of the wrapper's values.
#include "MkSqLite3Valor.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

// Converts wrapper values to text and integers, and date-times between the day-count double and
// "yyyy/mm/dd hh:nn:ss.zzz" text. Every text form reads the separators in the global FormatoMk,
// which DefineFormatoMkSqLite3 resets to the defaults. LeDataHora walks the text with LeNumero and
// Espera over one shared position, then encodes through CodificaDataHora. FormataDataHora is its
// inverse and serves ValorComoTexto.
TFormatoMk FormatoMk;

namespace {

// Days from 1899-12-30 (day 0 of the date-time) to 1970-01-01.
constexpr int64_t kDiasAte1970 = 25569;
constexpr int64_t kMsPorDia = 86400000;

// std::to_chars gives the shortest text that reads back to the same double; only its '.' is
// swapped for the format's decimal separator.
std::string TextoDouble(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string texto(buf, r.ptr);
  for (char& c : texto) {
    if (c == '.') c = FormatoMk.separadorDecimal;
  }
  return texto;
}

// Reads exactly `digitos` digits at `p`; advances it.
bool LeNumero(const std::string& t, size_t& p, size_t digitosMin, size_t digitosMax, unsigned& valor) {
  size_t inicio = p;
  valor = 0;
  while (p < t.size() && p - inicio < digitosMax && t[p] >= '0' && t[p] <= '9') {
    valor = valor * 10 + static_cast<unsigned>(t[p] - '0');
    ++p;
  }
  return p - inicio >= digitosMin;
}

// Consumes c only when it is there, so a false result leaves p in place and optional parts can be
// probed.
bool Espera(const std::string& t, size_t& p, char c) {
  if (p < t.size() && t[p] == c) {
    ++p;
    return true;
  }
  return false;
}

}  // namespace

void DefineFormatoMkSqLite3() { FormatoMk = TFormatoMk{}; }

bool ValorNulo(const TMkValor& v) {
  return std::holds_alternative<TMkVazio>(v) || std::holds_alternative<TMkNulo>(v);
}

TMkDataHora CodificaDataHora(int ano, unsigned mes, unsigned dia, unsigned hora, unsigned minuto,
                             unsigned segundo, unsigned milesimo) {
  using namespace std::chrono;
  // sys_days counts from 1970-01-01, so adding 25569 rebases the count: 1970-01-01 gives 0 + 25569
  // = 25569.
  const int64_t dias =
      sys_days(year_month_day(year(ano), month(mes), day(dia))).time_since_epoch().count() + kDiasAte1970;
  // 06:00:00.000 is 21600000 ms, and 21600000 / 86400000 = 0.25. The largest time, 23:59:59.999,
  // is 86399999 and fits in unsigned.
  const double fracao =
      static_cast<double>(((hora * 60 + minuto) * 60 + segundo) * 1000 + milesimo) / kMsPorDia;
  // Before day 0 the time still counts forward from midnight: -1.25 is
  // 1899-12-29 06:00.
  return TMkDataHora{dias >= 0 ? static_cast<double>(dias) + fracao : static_cast<double>(dias) - fracao};
}

std::string FormataDataHora(TMkDataHora d) {
  using namespace std::chrono;
  if (!std::isfinite(d.dias)) return "";
  int64_t dias = static_cast<int64_t>(std::trunc(d.dias));
  // trunc and fabs split the value the way CodificaDataHora built it, for negative days too.
  int64_t ms = std::llround(std::fabs(d.dias - static_cast<double>(dias)) * kMsPorDia);
  // A fraction that rounds to a whole day becomes 00:00:00.000 with the day number stepped up.
  if (ms >= kMsPorDia) {
    ms -= kMsPorDia;
    ++dias;
  }
  const year_month_day ymd{sys_days{days{dias - kDiasAte1970}}};
  char buf[64];
  const char sd = FormatoMk.separadorData;
  const char sh = FormatoMk.separadorHora;
  std::snprintf(buf, sizeof buf, "%04d%c%02u%c%02u %02u%c%02u%c%02u.%03u", static_cast<int>(ymd.year()), sd,
                static_cast<unsigned>(ymd.month()), sd, static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(ms / 3600000), sh, static_cast<unsigned>(ms / 60000 % 60), sh,
                static_cast<unsigned>(ms / 1000 % 60), static_cast<unsigned>(ms % 1000));
  return buf;
}

bool LeDataHora(const std::string& t, TMkDataHora& d) {
  size_t p = 0;
  unsigned ano = 0, mes = 0, dia = 0, hora = 0, minuto = 0, segundo = 0, milesimo = 0;
  const char sd = FormatoMk.separadorData;
  const char sh = FormatoMk.separadorHora;
  // The date part is required, with a 1 to 4 digit year and 1 or 2 digit month and day.
  if (!LeNumero(t, p, 1, 4, ano) || !Espera(t, p, sd) || !LeNumero(t, p, 1, 2, mes) || !Espera(t, p, sd) ||
      !LeNumero(t, p, 1, 2, dia)) {
    return false;
  }
  if (Espera(t, p, ' ')) {
    if (!LeNumero(t, p, 1, 2, hora) || !Espera(t, p, sh) || !LeNumero(t, p, 1, 2, minuto)) return false;
    if (Espera(t, p, sh)) {
      if (!LeNumero(t, p, 1, 2, segundo)) return false;
      // The digits after '.' are taken as a count of milliseconds, so ".5" gives 5 ms.
      if (Espera(t, p, '.') && !LeNumero(t, p, 1, 3, milesimo)) return false;
    }
  }
  // The whole text must be consumed.
  if (p != t.size() || hora > 23 || minuto > 59 || segundo > 59) return false;
  using namespace std::chrono;
  // ok() rejects impossible dates such as month 0 or 2023/02/29.
  if (!year_month_day(year(static_cast<int>(ano)), month(mes), day(dia)).ok()) return false;
  d = CodificaDataHora(static_cast<int>(ano), mes, dia, hora, minuto, segundo, milesimo);
  return true;
}

std::string ValorComoTexto(const TMkValor& v) {
  struct {
    std::string operator()(const TMkVazio&) const { return ""; }
    std::string operator()(const TMkNulo&) const { return ""; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(int32_t i) const { return std::to_string(i); }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return TextoDouble(d); }
    std::string operator()(const TMkDataHora& d) const { return FormataDataHora(d); }
    std::string operator()(const std::string& s) const { return s; }
    // The bytes are copied unchanged as chars.
    std::string operator()(const TMkBytes& b) const { return std::string(b.begin(), b.end()); }
  } visitante;
  return std::visit(visitante, v);
}

bool ValorComoInteiro(const TMkValor& v, int64_t& inteiro) {
  if (const auto* b = std::get_if<bool>(&v)) {
    inteiro = *b ? 1 : 0;
  } else if (const auto* i = std::get_if<int32_t>(&v)) {
    inteiro = *i;
  } else if (const auto* l = std::get_if<int64_t>(&v)) {
    inteiro = *l;
  } else if (const auto* d = std::get_if<double>(&v)) {
    // 9.2e18 stays below INT64_MAX (about 9.223e18), so llround cannot overflow.
    if (!std::isfinite(*d) || std::fabs(*d) > 9.2e18) return false;
    inteiro = std::llround(*d);
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    size_t ini = s->find_first_not_of(' ');
    size_t fim = s->find_last_not_of(' ');
    if (ini == std::string::npos) return false;
    const char* p = s->data() + ini;
    const char* e = s->data() + fim + 1;
    // from_chars takes no '+', so a single leading '+' is skipped; "+-5" and a lone "+" still
    // fail. For example, "  +42 " gives 42.
    if (*p == '+' && p + 1 < e && p[1] != '-') ++p;
    auto r = std::from_chars(p, e, inteiro);
    // Out-of-range text and trailing characters both give false.
    return r.ec == std::errc() && r.ptr == e;
  } else {
    // Null, unassigned, date and byte values give false and leave inteiro untouched.
    return false;
  }
  return true;
}
