// Handle manager: slot choice, check numbers, stale handles and the delete callbacks.
#include "core/core.h"
#include "core/handles_local.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// The header must stay the first member: the tests cast the same record pointer to HandleHeader
// and to TestRecord.
struct TestRecord {
  HandleHeader header;
  int32_t value;
};

int g_keepAlive = 0;
int g_created = 0;
int CountCreate(void*) { return ++g_created; }
// The delete callback's result decides the record's fate: 0 lets it go, non-zero keeps it alive
// after DeleteHandle.
int MaybeKeep(void*) { return g_keepAlive; }

struct HandleTypeTest : testing::Test {
  static constexpr int32_t kType = 20;
  void Register(int32_t max) { ASSERT_EQ(0, RegisterHandleType(kType, sizeof(TestRecord), max, CountCreate, MaybeKeep, "テスト")); }
  void TearDown() override
  {
    // Cleared before unregistering, so that a delete callback run from there would not ask to keep
    // its record.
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
  // Type 1 in bits 26 and up gives 0x04000000, check number 1 in bits 16-25 gives 0x00010000, and
  // the slot in the low 16 bits is 0.
  EXPECT_EQ(0x04010000, CreateHandle(1, -1));
  UnregisterHandleType(1);

  Register(4);
  EXPECT_EQ(-1, RegisterHandleType(kType, sizeof(TestRecord), 4, nullptr, nullptr, "x"));
  HandleId last = -1;
  // Expecting check number 1 first needs a fresh counter for this type. As the counter outlives
  // unregistering, no earlier test in the same process may have created a handle of type 20.
  for (int i = 1; i <= 1022; ++i) {
    last = CreateHandle(kType, -1);
    ASSERT_EQ(i, (last >> 16) & 0x3FF);
    DeleteHandle(last);
  }
  HandleId h = CreateHandle(kType, -1);
  // The 10-bit field could hold 1023, but the number after 1022 is 0, so 1023 is skipped.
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
  // Slots 0-4 are free and the range has already reached its end at 9. The choice is 4, the hole
  // nearest the live slots; a search from the bottom would give 0.
  EXPECT_EQ(4, Slot(CreateHandle(kType, -1)));
}

TEST_F(HandleTypeTest, StaleAndForeignHandlesFailValidation)
{
  Register(8);
  HandleId first = CreateHandle(kType, -1);
  ASSERT_EQ(0, DeleteHandle(first));
  EXPECT_EQ(nullptr, GetHandleRecord(first));
  HandleId reused = CreateHandle(kType, -1);
  // The checks below mean something only if the slot is the same, so that the check number alone
  // tells the two handles apart.
  ASSERT_EQ(Slot(first), Slot(reused));
  EXPECT_EQ(nullptr, GetHandleRecord(first));  // same slot, other check number
  EXPECT_NE(nullptr, GetHandleRecord(reused));
  EXPECT_EQ(-1, DeleteHandle(first));
  EXPECT_EQ(nullptr, GetHandleRecord(reused | (int32_t)0x80000000));
  // Type 21 is not registered in this test, so changing only the type bits must make the lookup
  // fail.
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
  // The second argument asks for a particular handle, and -1 asks for none. With the slot free
  // again, slot and check number both come back, so the whole value matches.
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
  // The attached variable is set to -1 on deletion even though the callback kept the record.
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
  // The record is looked up again because growing it may move it; a pointer taken before the
  // resize must not be used afterwards.
  TestRecord* record = reinterpret_cast<TestRecord*>(GetHandleRecord(b));
  EXPECT_EQ(1234, record->value);
  EXPECT_EQ(100000, record->header.recordSize);
  // Newest first: c, b, a, each linked to its neighbours.
  HandleListNode* node = HandleTypeTable[kType].head.next;
  std::vector<HandleId> order;
  // The list ends in a node whose next is null. That node carries no handle, so the loop stops on
  // it without recording it.
  for (; node->next; node = node->next) order.push_back(node->handle);
  EXPECT_EQ((std::vector<HandleId>{c, b, a}), order);
  // b is second in the order c, b, a, so the node after the first must be the one inside the
  // resized record. A link left pointing at the old memory would fail here.
  EXPECT_EQ(&record->header.node, HandleTypeTable[kType].head.next->next);
  EXPECT_EQ(0, DeleteHandlesOfType(kType, nullptr));
  EXPECT_EQ(0, HandleTypeTable[kType].liveCount);
}

// The typed lookup and the per-type calls refuse what plain validation refuses, and also a
// live handle asked for under another type, so a module cannot read another's record.
TEST_F(HandleTypeTest, TypedCallsRefuseStaleForeignAndUnregistered)
{
  // 21 is registered below and 22 never is, so the cases can tell a wrong type from an
  // unregistered one.
  constexpr int kOther = 21, kUnregistered = 22;
  Register(8);
  ASSERT_EQ(0, RegisterHandleType(kOther, sizeof(TestRecord), 8, nullptr, nullptr, "他"));
  HandleId stale = CreateHandle(kType, -1);
  DeleteHandle(stale);
  HandleId live = CreateHandle(kType, -1);
  HandleId otherLive = CreateHandle(kOther, -1);
  ASSERT_EQ(Slot(stale), Slot(live));
  struct Case {
    const char* what;
    HandleId handle;
    int type;
    bool found;
  } cases[] = {
    {"live, own type", live, kType, true},
    {"live, asked as another registered type", live, kOther, false},
    {"another type's live handle", otherLive, kType, false},
    {"stale: its slot holds a newer record", stale, kType, false},
    {"bit 31 set", live | (int32_t)0x80000000, kType, false},
    {"no handle", -1, kType, false},
    {"type bits of another type over a live slot", (live & ~kHandleTypeBits) | kOther << 26, kType, false},
    {"slot beyond the maximum", (live & ~kHandleSlotBits) | 8, kType, false},
    {"unregistered type", (live & ~kHandleTypeBits) | kUnregistered << 26, kUnregistered, false},
    {"type 0", live & ~kHandleTypeBits, 0, false},
    {"type out of range", live, kHandleTypeCount, false},
    {"negative type", live, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRecord* record = LookupHandle<TestRecord>(c.handle, c.type);
    EXPECT_EQ(c.found, record != nullptr);
    if (record) {
      EXPECT_EQ(c.handle, record->header.handle);
    }
  }
  struct TypeCase {
    int type;
    int registered;
  } types[] = {{kType, 1}, {kOther, 1}, {kUnregistered, 0}, {0, 0}, {kHandleTypeCount, 0}, {-1, 0}};
  for (const TypeCase& t : types) {
    SCOPED_TRACE(t.type);
    EXPECT_EQ(t.registered, IsHandleTypeRegistered(t.type));
    EXPECT_EQ(t.registered ? 0 : -1, LockHandleType(t.type));
    // Each successful lock is paired with an unlock, so no type stays locked for the following
    // cases.
    EXPECT_EQ(t.registered ? 0 : -1, UnlockHandleType(t.type));
    EXPECT_EQ(t.registered ? 0 : -1, ForEachHandle(t.type, [](void*, void*) { return 0; }, nullptr));
  }
  UnregisterHandleType(kOther);
}

// The walk sees every live record once, newest first; a visit may delete its own record,
// and a non-zero visit ends the walk.
TEST_F(HandleTypeTest, WalkVisitsEveryLiveHandleAndSurvivesDeletion)
{
  Register(8);
  std::vector<HandleId> made;
  for (int i = 0; i < 5; ++i) made.push_back(CreateHandle(kType, -1));
  DeleteHandle(made[2]);  // a hole in the list
  struct Walk {
    std::vector<HandleId> seen;
    // The visit compares this with the number seen after adding its own handle, which is at least
    // 1, so 0 means the walk is never stopped.
    size_t stopAfter;
    bool deleteEach;
  };
  auto visit = [](void* record, void* context) {
    Walk* walk = static_cast<Walk*>(context);
    // The handle is copied out first, because the record must not be read once DeleteHandle has
    // run on it.
    HandleId handle = static_cast<HandleHeader*>(record)->handle;
    walk->seen.push_back(handle);
    if (walk->deleteEach) DeleteHandle(handle);
    return walk->seen.size() == walk->stopAfter ? 1 : 0;
  };
  Walk stopping = {{}, 2, false};
  EXPECT_EQ(1, ForEachHandle(kType, visit, &stopping));
  EXPECT_EQ((std::vector<HandleId>{made[4], made[3]}), stopping.seen);
  Walk deleting = {{}, 0, true};
  EXPECT_EQ(0, ForEachHandle(kType, visit, &deleting));
  // All four handles appear although each was deleted during its own visit, so the walk cannot
  // depend on the current record to find the next one.
  EXPECT_EQ((std::vector<HandleId>{made[4], made[3], made[1], made[0]}), deleting.seen);
  Walk empty = {{}, 0, false};
  EXPECT_EQ(0, ForEachHandle(kType, visit, &empty));
  EXPECT_TRUE(empty.seen.empty());
}

// The type's lock is the one creation takes: a thread creating a handle waits until the
// holder lets go. The lock is re-entrant for its holder.
TEST_F(HandleTypeTest, TypeLockHoldsBackCreationOnOtherThreads)
{
  Register(8);
  ASSERT_EQ(0, LockHandleType(kType));
  ASSERT_EQ(0, LockHandleType(kType));
  // -2 marks a creation that has not returned: a failed one would store -1, which must not pass
  // for still waiting.
  std::atomic<HandleId> created{-2};
  std::thread creator([&] { created.store(CreateHandle(kType, -1)); });
  Sleep(50);
  EXPECT_EQ(-2, created.load());
  UnlockHandleType(kType);
  // Two locks need two unlocks. After the first, the creator must still be blocked, and this pause
  // gives it time to finish if it is not.
  Sleep(20);
  EXPECT_EQ(-2, created.load());  // still held once
  UnlockHandleType(kType);
  creator.join();
  EXPECT_NE(nullptr, GetHandleRecord(created.load()));
}
