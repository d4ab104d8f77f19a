// The device property sets as the stream class sees them: sets, items, sizes, ranges, defaults.
#include "driver/core/property_tables.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/core/camera_settings.h"
#include "driver/core/private_property_set.h"

namespace {

// Compares GUIDs by value, so a caller may pass any copy of one. The tests use the result without
// a null check, so they must ask only for sets in the table.
const KSPROPERTY_SET* FindSet(const GUID& guid) {
  for (const KSPROPERTY_SET& set : kDevicePropertySets)
    if (IsEqualGUID(*set.Set, guid)) return &set;
  return nullptr;
}

// Searches by id because an item's position says nothing about its id: the private set begins with
// 2 and has 0 further down. Returns null for an id the set lacks.
const KSPROPERTY_ITEM* FindItem(const KSPROPERTY_SET& set, ULONG id) {
  for (ULONG i = 0; i < set.PropertiesCount; ++i)
    if (set.PropertyItem[i].PropertyId == id) return &set.PropertyItem[i];
  return nullptr;
}

// The defaults are global and RefreshPropertyDefaults changes them. Resetting before a test gives
// it the built-in values, and resetting afterwards keeps its changes away from later tests.
struct ResetDefaults : ::testing::Test {
  void SetUp() override { ResetPropertyDefaults(); }
  void TearDown() override { ResetPropertyDefaults(); }
};

// Checks positions as well as content, so moving a set or an item fails here even if nothing is
// lost. The private list has no 22 or 23, the ids that the handlers refuse to set.
TEST(PropertySets, FourSetsWithTheirItemsInOrder) {
  ASSERT_TRUE(IsEqualGUID(*kDevicePropertySets[0].Set, PROPSETID_CAMERA_PRIVATE));
  ASSERT_TRUE(IsEqualGUID(*kDevicePropertySets[1].Set, PROPSETID_VIDCAP_VIDEOPROCAMP));
  ASSERT_TRUE(IsEqualGUID(*kDevicePropertySets[2].Set, PROPSETID_VIDCAP_CAMERACONTROL));
  ASSERT_TRUE(IsEqualGUID(*kDevicePropertySets[3].Set, PROPSETID_VIDCAP_VIDEOCONTROL));

  const struct {
    int set;
    std::vector<ULONG> ids;
  } expected[] = {
      {0, {2,  3,  4,  5,  6,  7,  9, 10, 13, 11, 12, 17, 18, 0,  1,  20, 14,
           15, 16, 21, 25, 26, 27, 8, 19, 24, 28, 29, 30, 31, 32, 33, 34}},
      {1, {0, 1, 2, 3, 4, 5, 7}},
      {2, {4}},
      {3, {0, 3, 1, 2}},
  };
  for (const auto& e : expected) {
    const KSPROPERTY_SET& set = kDevicePropertySets[e.set];
    // Stops the test on a wrong count, since the loop below would otherwise index past the end of
    // the set's items.
    ASSERT_EQ(set.PropertiesCount, e.ids.size()) << e.set;
    for (size_t i = 0; i < e.ids.size(); ++i) EXPECT_EQ(set.PropertyItem[i].PropertyId, e.ids[i]) << e.set << "/" << i;
    EXPECT_EQ(set.FastIoCount, 0u);
  }
}

TEST(PropertySets, AccessAndSizes) {
  const KSPROPERTY_SET& priv = *FindSet(PROPSETID_CAMERA_PRIVATE);
  for (ULONG i = 0; i < priv.PropertiesCount; ++i) {
    const KSPROPERTY_ITEM& item = priv.PropertyItem[i];
    // Ids 25 to 27 are commands: they can be set but have no value to read.
    const bool command = item.PropertyId >= 25 && item.PropertyId <= 27;
    EXPECT_EQ(item.GetSupported != 0, !command) << item.PropertyId;
    EXPECT_TRUE(item.SetSupported) << item.PropertyId;
    EXPECT_EQ(item.MinProperty, 40u);
    EXPECT_EQ(item.MinData, 40u);
    EXPECT_EQ(item.RelationsCount, 0u);
    EXPECT_EQ(item.SupportHandler, nullptr);
  }
  // Id 2 has a minimum data size of 0 so that a query with an empty buffer can get through to the
  // handler and learn the size it needs.
  const struct { ULONG id, minProperty, minData; } video[] = {{0, 8, 8}, {3, 8, 8}, {1, 56, 56}, {2, 40, 0}};
  const KSPROPERTY_SET& vc = *FindSet(PROPSETID_VIDCAP_VIDEOCONTROL);
  for (const auto& v : video) {
    const KSPROPERTY_ITEM* item = FindItem(vc, v.id);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->GetSupported);
    EXPECT_FALSE(item->SetSupported);
    EXPECT_EQ(item->MinProperty, v.minProperty);
    EXPECT_EQ(item->MinData, v.minData);
  }
}

// Each standard item carries two member lists, the stepped range first and the default second.
// Members is an untyped pointer, so each list has to be cast to its own type before it is read.
TEST_F(ResetDefaults, StandardRangesAndBuiltInDefaults) {
  const struct {
    const GUID* set;
    ULONG id;
    LONG min, max, def;
  } rows[] = {
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, 0, 0, 63, 50},   {&PROPSETID_VIDCAP_VIDEOPROCAMP, 1, 100, 200, 50},
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, 2, 0, 360, 180}, {&PROPSETID_VIDCAP_VIDEOPROCAMP, 3, 0, 299, 14000},
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, 4, 0, 799, 50},  {&PROPSETID_VIDCAP_VIDEOPROCAMP, 5, 0, 100, 6400},
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, 7, 50, 200, 0},  {&PROPSETID_VIDCAP_CAMERACONTROL, 4, 0, 255, 60},
  };
  for (const auto& row : rows) {
    const KSPROPERTY_ITEM* item = FindItem(*FindSet(*row.set), row.id);
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->Values, nullptr);
    const KSPROPERTY_VALUES& values = *item->Values;
    EXPECT_TRUE(IsEqualGUID(values.PropTypeSet.Set, KSPROPTYPESETID_General));
    EXPECT_EQ(values.PropTypeSet.Id, static_cast<ULONG>(VT_I4));
    // Both lists are indexed below, so a different count must end the test here.
    ASSERT_EQ(values.MembersListCount, 2u);
    const KSPROPERTY_MEMBERSLIST& range = values.MembersList[0];
    EXPECT_EQ(range.MembersHeader.MembersFlags, static_cast<ULONG>(KSPROPERTY_MEMBER_STEPPEDRANGES));
    const auto* step = static_cast<const KSPROPERTY_STEPPING_LONG*>(range.Members);
    EXPECT_EQ(step->SteppingDelta, 1u);
    EXPECT_EQ(step->Bounds.SignedMinimum, row.min) << row.id;
    EXPECT_EQ(step->Bounds.SignedMaximum, row.max) << row.id;
    const KSPROPERTY_MEMBERSLIST& def = values.MembersList[1];
    // This flag, not the position, is what marks a list as the default for a reader of the table.
    EXPECT_EQ(def.MembersHeader.Flags, static_cast<ULONG>(KSPROPERTY_MEMBER_FLAG_DEFAULT));
    EXPECT_EQ(*static_cast<const LONG*>(def.Members), row.def) << row.id;
  }
}

// Private items keep their default in the first member list, where standard items have their
// range. The id must be in the private set, because the item is not checked for null.
LONG PrivateDefault(ULONG id) {
  const KSPROPERTY_ITEM* item = FindItem(*FindSet(PROPSETID_CAMERA_PRIVATE), id);
  return *static_cast<const LONG*>(item->Values->MembersList[0].Members);
}

TEST_F(ResetDefaults, PrivateSlotsAndTheirSharing) {
  // Pairs of private id and built-in default.
  const LONG builtIn[][2] = {{9, 1},      {10, 8}, {11, 1}, {13, 1},   {14, 10000}, {15, 10000},
                             {16, 10000}, {21, 5}, {32, 1}, {33, 1},   {20, 0},     {28, 0},
                             {31, 0},     {2, 50}, {3, 50}, {4, 6400}, {5, 180},    {12, 60}};
  for (const auto& b : builtIn) EXPECT_EQ(PrivateDefault(static_cast<ULONG>(b[0])), b[1]) << "id " << b[0];

  CameraSettings s{};
  s[kBrightness] = 33;
  s[kContrast] = 15000;
  s[kHue] = 1800000;
  s[kRGain] = 12000;
  s[kExposure] = 600000;
  s[kBackLightComp] = 2;
  s[kSnapShotImageSize] = 4;
  // Rewrites the values the table points at, so the same items now report the defaults for s.
  // Stored units are scaled back on the way: contrast 15000 becomes 150, hue 1800000 becomes 180
  // and exposure 600000 becomes 60.
  RefreshPropertyDefaults(s);
  EXPECT_EQ(PrivateDefault(2), 33);
  EXPECT_EQ(PrivateDefault(3), 150);  // shared with CONTRAST, in its units
  EXPECT_EQ(PrivateDefault(5), 180);
  EXPECT_EQ(PrivateDefault(12), 60);
  EXPECT_EQ(PrivateDefault(20), 2);
  EXPECT_EQ(PrivateDefault(21), 4);
  // Taken from the red gain, 12000 divided by 100.
  EXPECT_EQ(gPropertyDefaults.whiteBalance, 120);
  EXPECT_EQ(PrivateDefault(14), 10000);  // RGain's own slot is not WHITEBALANCE's
}

}  // namespace
