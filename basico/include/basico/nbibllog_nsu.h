// NSU arithmetic of the transaction log: slots to six-digit sequence numbers
// and back under the three numbering modes, NSU bases and offsets of new
// files, the time index of the chronological skip, and the exhaustion
// thresholds. Pure functions: no files, no configuration.
#ifndef BASICO_NBIBLLOG_NSU_H
#define BASICO_NBIBLLOG_NSU_H

#include <cstdint>
#include <ctime>

// Slot to NSU ("%06u" and NUL in nsu). bits: the file's layout bits; base:
// its NSU base; mday: the day of the month of the operation. The 1M mode may
// move the slot on (an NSU of 000000 is never given). Returns 0, or
// VX_ENOBUFS when the file is exhausted (nsu then holds the exhausted text).
int NsuDoSlot(uint32_t bits, uint32_t base, int mday, uint32_t* slot, char nsu[7]);

// NSU (six characters) to slot; VX_EACCES when it is not of this numbering.
int SlotDoNsu(uint32_t bits, uint32_t base, int mday, const char* nsu, uint32_t* slot);

// Seconds of the day of t (local) scaled to 0..499994.
uint32_t IndiceTempo(const struct tm& t);

// Base of a new 500K file for the operation's local date and time.
uint32_t BaseNsu500K(uint32_t bits, const struct tm& t);

// Threshold and limit of the exhaustion alert for a file's bits and NSU
// base: the limit is the first slot that has no NSU (a slot at or past it
// fails the insert with VX_ENOBUFS), the threshold the slot from which the
// alert is written.
void LimitesEsgotamento(uint32_t bits, uint32_t base, uint32_t* limiar, uint32_t* limite);

#endif
