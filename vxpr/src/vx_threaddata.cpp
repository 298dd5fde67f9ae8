// Per-thread data: one pthread key holds the calling thread's block.
//
// Runtime threads get a block of their own (VX_ThreadDataAttach). Every other
// thread, the main thread included, takes one of a fixed pool of spare blocks
// the first time it needs one; when the pool is empty the thread goes without,
// and the callers degrade (frames are not pushed, dispatch borrows a block
// for its duration). The key's destructor gives a block back when its thread
// ends, so a spare serves the next foreign thread.
//
// Every trace frame looks the block up twice (push and pop), so the key's
// value is mirrored in a plain thread-local pointer that the lookups read.
// Invariant: t_current equals the key's value in the calling thread; every
// change of the key goes through SetCurrent, and the key's destructor, after
// which the system has cleared the key, clears the mirror first.
#include "vxpr/vx_threaddata.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>

namespace {

VX_THREAD_DATA g_spares[VX_THREAD_DATA_SPARES];
// A spare belongs to the thread that flipped its flag from false to true; the
// block's fields are touched only by that thread until it clears the flag.
std::atomic<bool> g_spare_taken[VX_THREAD_DATA_SPARES];

pthread_key_t g_key;
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
bool g_key_ready = false;

void GiveBack(VX_THREAD_DATA* block) {
  switch (block->spare) {
    case VX_THREAD_DATA_SPARE: {
      const long index = block - g_spares;
      *block = VX_THREAD_DATA{};
      g_spare_taken[index].store(false, std::memory_order_release);
      break;
    }
    case VX_THREAD_DATA_OWN:
      std::free(block);
      break;
    default:  // borrowed: lives on its borrower's stack
      break;
  }
}

thread_local VX_THREAD_DATA* t_current = nullptr;

void OnThreadEnd(void* value) {
  t_current = nullptr;
  if (value != nullptr) GiveBack(static_cast<VX_THREAD_DATA*>(value));
}

void CreateKey() { g_key_ready = pthread_key_create(&g_key, OnThreadEnd) == 0; }

bool KeyReady() {
  pthread_once(&g_key_once, CreateKey);
  return g_key_ready;
}

VX_THREAD_DATA* Current() { return t_current; }

bool SetCurrent(VX_THREAD_DATA* block) {
  if (pthread_setspecific(g_key, block) != 0) return false;
  t_current = block;
  return true;
}

VX_THREAD_DATA* TakeSpare() {
  for (int i = 0; i < VX_THREAD_DATA_SPARES; ++i) {
    bool expected = false;
    if (g_spare_taken[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      VX_THREAD_DATA* block = &g_spares[i];
      *block = VX_THREAD_DATA{};
      block->kind = VX_THREAD_FOREIGN;
      block->spare = VX_THREAD_DATA_SPARE;
      return block;
    }
  }
  return nullptr;
}

}  // namespace

VX_THREAD_DATA* VX_ThreadDataGet(bool create) {
  // A block is only ever set once the key exists.
  VX_THREAD_DATA* block = Current();
  if (block != nullptr || !create || !KeyReady()) return block;
  block = TakeSpare();
  if (block == nullptr) return nullptr;
  if (!SetCurrent(block)) {
    GiveBack(block);
    return nullptr;
  }
  return block;
}

VX_THREAD_DATA* VX_ThreadDataAttach(int kind) {
  if (!KeyReady()) return nullptr;
  VX_THREAD_DATA* current = Current();
  if (current != nullptr && current->spare != VX_THREAD_DATA_SPARE) {
    // Already has its own block, or is inside a borrowed dispatch: keep it.
    current->kind = kind;
    return current;
  }
  auto* own = static_cast<VX_THREAD_DATA*>(std::calloc(1, sizeof(VX_THREAD_DATA)));
  if (own == nullptr) {
    if (current == nullptr) return nullptr;
    current->kind = kind;  // keep the spare rather than fail the thread
    return current;
  }
  own->spare = VX_THREAD_DATA_OWN;
  own->kind = kind;
  if (current != nullptr) {
    // The thread took a spare before it was attached: carry its state over
    // and free the spare for a foreign thread.
    own->exit_handlers = current->exit_handlers;
    own->frame_top = current->frame_top;
    own->dispatching = current->dispatching;
  }
  if (!SetCurrent(own)) {
    std::free(own);
    if (current != nullptr) current->kind = kind;
    return current;
  }
  if (current != nullptr) GiveBack(current);
  return own;
}

void VX_ThreadDataRelease() {
  if (!KeyReady()) return;
  VX_THREAD_DATA* block = Current();
  if (block == nullptr || block->spare == VX_THREAD_DATA_BORROWED) return;
  SetCurrent(nullptr);
  GiveBack(block);
}

bool VX_ThreadDataBorrow(VX_THREAD_DATA* block) {
  if (!KeyReady() || Current() != nullptr) return false;
  block->spare = VX_THREAD_DATA_BORROWED;
  return SetCurrent(block);
}

void VX_ThreadDataReturn(VX_THREAD_DATA* block) {
  if (KeyReady() && Current() == block) SetCurrent(nullptr);
}
