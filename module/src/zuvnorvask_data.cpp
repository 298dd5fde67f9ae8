// The date texts of a worker.
#include "norvask/zuvnorvask_data.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
thread_local char t_data_texto[16];
}  // namespace

void atualiza_data_texto() {
  time_t t = time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  strftime(t_data_texto, sizeof t_data_texto, "%m/%d/%y", &tm);
}

const char* data_texto() {
  if (t_data_texto[0] == '\0') atualiza_data_texto();
  return t_data_texto;
}

void data_mmdd(char out[5], int dias_antes) { data_mmdd_de(time(nullptr), dias_antes, out); }

void data_mmdd_de(int64_t instante, int dias_antes, char out[5]) {
  time_t t = static_cast<time_t>(instante);
  struct tm tm {};
  localtime_r(&t, &tm);
  // Noon of the day keeps the step back clear of daylight-saving changes.
  tm.tm_hour = 12;
  tm.tm_min = tm.tm_sec = 0;
  tm.tm_mday -= dias_antes;
  tm.tm_isdst = -1;
  time_t d = mktime(&tm);
  struct tm r {};
  localtime_r(&d, &r);
  char texto[16];
  snprintf(texto, sizeof texto, "%02d%02d", r.tm_mon + 1, r.tm_mday);
  memcpy(out, texto, 5);
}
