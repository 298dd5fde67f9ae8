// The status line: an error shown on the operator's console, then raised
// as an alert.
#ifndef BASICO_ROT_AUX_H
#define BASICO_ROT_AUX_H

// Console status line (when the console is on), then an alert.
void env_lin_status(const char* texto);

#endif
