// The queue object, shared by the queue's sources and its tests.
#ifndef BIBLZUVAN_MSGQUEUE_INTERNAL_H
#define BIBLZUVAN_MSGQUEUE_INTERNAL_H

#include "biblzuvan/msgqueue.h"
#include "gwp/gwp.h"
#include "mailslot/mailslot.h"

enum : int { MQ_ROLE_READER = 1, MQ_ROLE_WRITER = 2 };

struct FilaMsg {
  MQ_FRAMING framing;   // the engine's pair points here
  ContextoGwp gwp;
  int role;
  uint32_t mode;
  char name[VX_MSGQUEUE_NAME_MAX + 1];  // platform name
  MS_READER* reader;
  MS_WRITER* writer;
  int last_read_error;
  int last_write_error;
  int channel_dropped;  // the channel threw away a datagram during this read
};

#endif
