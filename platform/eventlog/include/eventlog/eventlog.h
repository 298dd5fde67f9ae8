// The system event log, standing in for the Windows event log.
//
// Every entry goes to syslog with the identity "Zuvan" (facility LOG_USER) and
// a priority from the event type: 1 error -> LOG_ERR, 2 warning ->
// LOG_WARNING, 4 information -> LOG_INFO (anything else LOG_NOTICE). The
// event identifier is carried in the entry ("[0x80000002] text").
//
// When the environment variable ZUVAN_EVENTLOG_FILE names a file, every entry
// is also appended to it, so tests and operators can read what was logged. One
// record per entry:
//     <ISO-8601 local time> source=<source> type=<type> category=<category> id=0x<identifier, 8 hex digits>
//     <text lines, each prefixed with a tab>
//     <empty line>
// Texts are written as given (Windows-1252 bytes).
#ifndef EVENTLOG_EVENTLOG_H
#define EVENTLOG_EVENTLOG_H

#include <cstdint>

inline constexpr uint16_t EVENTLOG_ERROR_TYPE = 1;
inline constexpr uint16_t EVENTLOG_WARNING_TYPE = 2;
inline constexpr uint16_t EVENTLOG_INFORMATION_TYPE = 4;

// Writes one entry under the event source. Returns false when neither syslog
// nor the file sink (when configured) took the entry; callers of the plug-in
// ignore the result, as the event log's failures are not reported.
bool ReportEventA(const char* source, uint16_t type, uint16_t category, uint32_t event_id,
                  const char* text);

#endif
