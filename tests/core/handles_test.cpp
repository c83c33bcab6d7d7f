// Handle manager: slot choice, check numbers, stale handles and the delete callbacks.
#include "core/core.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

struct TestRecord {
  HandleHeader header;
  int32_t value;
};

int g_keepAlive = 0;
int g_created = 0;
int CountCreate(HandleHeader*) { return ++g_created; }
int MaybeKeep(HandleHeader*) { return g_keepAlive; }

struct HandleTypeTest : testing::Test {
  static constexpr int32_t kType = 20;
  void Register(int32_t max) { ASSERT_EQ(0, RegisterHandleType(kType, sizeof(TestRecord), max, CountCreate, MaybeKeep, "テスト")); }
  void TearDown() override
  {
    g_keepAlive = 0;
    UnregisterHandleType(kType);
  }
  int32_t Slot(HandleId h) { return h & 0xFFFF; }
};

}  // namespace

TEST_F(HandleTypeTest, FirstHandleAndCheckNumbersWrap)
{
  // Type 1 (graphics) at program start: check number 1, slot 0.
  ASSERT_EQ(0, RegisterHandleType(1, sizeof(TestRecord), 32768, nullptr, nullptr, "グラフィック"));
  EXPECT_EQ(0x04010000, CreateHandle(1, -1));
  UnregisterHandleType(1);

  Register(4);
  EXPECT_EQ(-1, RegisterHandleType(kType, sizeof(TestRecord), 4, nullptr, nullptr, "x"));
  HandleId last = -1;
  for (int i = 1; i <= 1022; ++i) {
    last = CreateHandle(kType, -1);
    ASSERT_EQ(i, (last >> 16) & 0x3FF);
    DeleteHandle(last);
  }
  HandleId h = CreateHandle(kType, -1);
  EXPECT_EQ(0, (h >> 16) & 0x3FF);
  DeleteHandle(h);
  h = CreateHandle(kType, -1);
  EXPECT_EQ(1, (h >> 16) & 0x3FF);
  // The counter survives unregistering.
  UnregisterHandleType(kType);
  Register(4);
  EXPECT_EQ(2, (CreateHandle(kType, -1) >> 16) & 0x3FF);
}

TEST_F(HandleTypeTest, SlotChoiceGrowsTheRangeBeforeReusingHoles)
{
  Register(4);
  std::vector<HandleId> h;
  for (int i = 0; i < 4; ++i) h.push_back(CreateHandle(kType, -1));
  EXPECT_EQ(-1, CreateHandle(kType, -1));  // full
  DeleteHandle(h[2]);
  EXPECT_EQ(2, Slot(CreateHandle(kType, -1)));
  UnregisterHandleType(kType);

  Register(10);
  h.clear();
  for (int i = 0; i < 10; ++i) h.push_back(CreateHandle(kType, -1));
  for (int i = 0; i < 5; ++i) DeleteHandle(h[i]);  // slots 5-9 stay
  EXPECT_EQ(4, Slot(CreateHandle(kType, -1)));
}

TEST_F(HandleTypeTest, StaleAndForeignHandlesFailValidation)
{
  Register(8);
  HandleId first = CreateHandle(kType, -1);
  ASSERT_EQ(0, DeleteHandle(first));
  EXPECT_EQ(nullptr, GetHandleRecord(first));
  HandleId reused = CreateHandle(kType, -1);
  ASSERT_EQ(Slot(first), Slot(reused));
  EXPECT_EQ(nullptr, GetHandleRecord(first));  // same slot, other check number
  EXPECT_NE(nullptr, GetHandleRecord(reused));
  EXPECT_EQ(-1, DeleteHandle(first));
  EXPECT_EQ(nullptr, GetHandleRecord(reused | (int32_t)0x80000000));
  EXPECT_EQ(nullptr, GetHandleRecord((reused & ~kHandleTypeBits) | 21 << 26));
  EXPECT_EQ(nullptr, GetHandleRecord((reused & ~kHandleSlotBits) | 9));  // beyond the maximum
  EXPECT_EQ(-1, IsHandleLoading(first));
  EXPECT_EQ(0, IsHandleLoading(reused));
}

TEST_F(HandleTypeTest, WantedHandlesAreRecreatedOrRefused)
{
  Register(8);
  HandleId h = CreateHandle(kType, -1);
  DeleteHandle(h);
  EXPECT_EQ(h, CreateHandle(kType, h));
  // The slot is taken now: another slot, the wanted check number.
  HandleId other = CreateHandle(kType, h);
  EXPECT_NE(Slot(h), Slot(other));
  EXPECT_EQ(h & kHandleCheckBits, other & kHandleCheckBits);
  // A wanted slot beyond the type's maximum is refused, not used as an index.
  EXPECT_EQ(-1, CreateHandle(kType, (h & ~kHandleSlotBits) | 8));
  EXPECT_EQ(-1, CreateHandle(kType, (h & ~kHandleSlotBits) | 0xFFFF));
}

TEST_F(HandleTypeTest, DeleteCallbackMayKeepTheRecord)
{
  Register(8);
  HandleId h = CreateHandle(kType, -1);
  int32_t owner = h;
  AttachHandleDeletedFlag(h, &owner);
  g_keepAlive = 1;
  EXPECT_EQ(0, DeleteHandle(h));
  EXPECT_NE(nullptr, GetHandleRecord(h));
  EXPECT_EQ(-1, owner);
  g_keepAlive = 0;
  EXPECT_EQ(0, DeleteHandle(h));
  EXPECT_EQ(nullptr, GetHandleRecord(h));
}

TEST_F(HandleTypeTest, ResizeKeepsContentsAndList)
{
  Register(8);
  HandleId a = CreateHandle(kType, -1), b = CreateHandle(kType, -1), c = CreateHandle(kType, -1);
  reinterpret_cast<TestRecord*>(GetHandleRecord(b))->value = 1234;
  ASSERT_EQ(0, ResizeHandleRecord(b, 100000));
  TestRecord* record = reinterpret_cast<TestRecord*>(GetHandleRecord(b));
  EXPECT_EQ(1234, record->value);
  EXPECT_EQ(100000, record->header.recordSize);
  // Newest first: c, b, a, each linked to its neighbours.
  HandleListNode* node = HandleTypeTable[kType].head.next;
  std::vector<HandleId> order;
  for (; node->next; node = node->next) order.push_back(node->handle);
  EXPECT_EQ((std::vector<HandleId>{c, b, a}), order);
  EXPECT_EQ(&record->header.node, HandleTypeTable[kType].head.next->next);
  EXPECT_EQ(0, DeleteHandlesOfType(kType, nullptr));
  EXPECT_EQ(0, HandleTypeTable[kType].liveCount);
}
