// The handle manager's tables, for the manager itself and the tests that look inside it.
// Other modules reach handles only through the calls in core/core.h.
#pragma once
#include "core/core_local.h"

struct HandleTypeRecord {
  int32_t registered;
  HandleHeader** slots;
  HandleListNode head;
  HandleListNode tail;
  int32_t typeBits;
  int32_t recordSize;
  int32_t maxCount;
  int32_t liveCount;
  int32_t lowestSlot;
  int32_t highestSlot;
  int32_t checkCounter;
  Lock lock;
  HandleCreateCallback onCreate;
  HandleDeleteCallback onDelete;
  const char* typeName;
};
extern HandleTypeRecord HandleTypeTable[kHandleTypeCount];
