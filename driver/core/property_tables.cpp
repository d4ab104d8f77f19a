/*
 * Describes the driver's property sets in constant kernel-streaming tables that come together in
 * kDevicePropertySets. The member lists point into gPropertyDefaults, the part that changes at run
 * time, so rewriting a slot changes a reported default without touching a table. The slots start
 * from the built-in values, RefreshPropertyDefaults overwrites many of them from the camera's
 * settings, and ResetPropertyDefaults puts the built-in ones back. Private tables are indexed in
 * two ways, by property id for values and members and by list position for items, with
 * kPrivatePropertyOrder translating from position to id.
 */
#include "driver/core/property_tables.h"

#include "driver/core/private_property_set.h"

// Lists 33 ids, 0 to 34 without 22 and 23, which are therefore not offered to applications. Each
// entry also indexes kPrivateValues, so it must stay below kCameraSettingCount.
const ULONG kPrivatePropertyOrder[kPrivatePropertyCount] = {
    2,  3,  4,  5,  6,  7,  9, 10, 13, 11, 12, 17, 18, 0,  1,  20, 14,
    15, 16, 21, 25, 26, 27, 8, 19, 24, 28, 29, 30, 31, 32, 33, 34,
};

namespace {

// The defaults as the driver ships them, before any tuning values are read. The standard
// properties' built-in values sit in the slots they share with the private ids.
struct BuiltInDefault {
  // Index into privateSlot, which is also the private property id.
  int slot;
  LONG value;
};
// Slots not named here stay zero. Entries may stand in any order, as each carries its slot.
constexpr BuiltInDefault kBuiltInDefaults[] = {
    {kBrightness, 50},    {kContrast, 50},        {kHue, 180},
    {kSaturation, 14000}, {kSharpness, 50},       {kGamma, 6400},
    {kExposure, 60},      {kUsbBandWidthAuto, 1}, {kUsbBandWidth, 8},
    {kExposureAuto, 1},   {kWhiteBalanceAuto, 1}, {kRGain, 10000},
    {kBGain, 10000},      {kGGain, 10000},        {kSnapShotImageSize, 5},
    {kAutoCtrl, 1},       {kExposureCtrl, 1},
};
// Kept apart from the private slots because white balance is read from the red gain in other
// units, and the red gain's slot already holds its own default of 10000.
constexpr LONG kBuiltInWhiteBalance = 0;

// Being constexpr, it can initialize gPropertyDefaults at compile time and still be called by
// ResetPropertyDefaults at run time. The empty braces zero the slots before the list is applied.
constexpr PropertyDefaultSlots BuiltInSlots() {
  PropertyDefaultSlots slots{};
  for (const BuiltInDefault& d : kBuiltInDefaults) slots.privateSlot[d.slot] = d.value;
  slots.whiteBalance = kBuiltInWhiteBalance;
  return slots;
}

}  // namespace

// Constant-initialized: the tables point into it from load on.
constinit PropertyDefaultSlots gPropertyDefaults = BuiltInSlots();

namespace {

// Basic support answers in the general type set, as 32-bit integers.
constexpr KSIDENTIFIER kLongType = {{{KSPROPTYPESETID_General, VT_I4, 0}}};

// Announces one stepping record after the header, with no flags.
constexpr KSPROPERTY_MEMBERSHEADER kSteppedRangeHeader = {KSPROPERTY_MEMBER_STEPPEDRANGES,
                                                          sizeof(KSPROPERTY_STEPPING_LONG), 1, 0};
// The flag marks the single LONG as the default value; without it the member would read as a list
// of permitted values.
constexpr KSPROPERTY_MEMBERSHEADER kDefaultHeader = {KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1,
                                                     KSPROPERTY_MEMBER_FLAG_DEFAULT};

// A step of 1 allows every whole number from minimum to maximum. The SET handlers test against the
// same PropertyRange objects, so the limits advertised and the limits enforced stay together.
constexpr KSPROPERTY_STEPPING_LONG Stepping(const PropertyRange& r) {
  KSPROPERTY_STEPPING_LONG s{};
  s.SteppingDelta = 1;
  s.Bounds.SignedMinimum = r.minimum;
  s.Bounds.SignedMaximum = r.maximum;
  return s;
}

// ---- standard properties: a stepped range and a default each
enum StandardValues {
  // These enumerators index kSteppings, kStandardMembers and kStandardValues, whose rows must keep
  // this order. A new one goes before kVCount, which sizes all three.
  kVBrightness,
  kVContrast,
  kVHue,
  kVSaturation,
  kVSharpness,
  kVGamma,
  kVWhiteBalance,
  kVExposure,
  kVCount
};

// Rows are matched by position only: two swapped entries would compile and give each property the
// other's range.
constexpr KSPROPERTY_STEPPING_LONG kSteppings[kVCount] = {
    Stepping(kBrightnessRange), Stepping(kContrastRange), Stepping(kHueRange),          Stepping(kSaturationRange),
    Stepping(kSharpnessRange),  Stepping(kGammaRange),    Stepping(kWhiteBalanceRange), Stepping(kExposureRange),
};

// Builds the pair of member lists for one property, the range first and the default second. The
// slot is taken by address, so a reader gets its value at the time of the request and not the one
// at load.
#define ORB_STANDARD_MEMBERS(index, slot)                                  \
  {                                                                        \
    {kSteppedRangeHeader, &kSteppings[index]}, { kDefaultHeader, &(slot) } \
  }
// Except for white balance, each row shares its default slot with the private property of the same
// id, so a change to the slot shows in both sets.
const KSPROPERTY_MEMBERSLIST kStandardMembers[kVCount][2] = {
    ORB_STANDARD_MEMBERS(kVBrightness, gPropertyDefaults.privateSlot[kBrightness]),
    ORB_STANDARD_MEMBERS(kVContrast, gPropertyDefaults.privateSlot[kContrast]),
    ORB_STANDARD_MEMBERS(kVHue, gPropertyDefaults.privateSlot[kHue]),
    ORB_STANDARD_MEMBERS(kVSaturation, gPropertyDefaults.privateSlot[kSaturation]),
    ORB_STANDARD_MEMBERS(kVSharpness, gPropertyDefaults.privateSlot[kSharpness]),
    ORB_STANDARD_MEMBERS(kVGamma, gPropertyDefaults.privateSlot[kGamma]),
    ORB_STANDARD_MEMBERS(kVWhiteBalance, gPropertyDefaults.whiteBalance),
    ORB_STANDARD_MEMBERS(kVExposure, gPropertyDefaults.privateSlot[kExposure]),
};
#undef ORB_STANDARD_MEMBERS

// The literal indices 0 to 7 follow StandardValues, and the 2 counts the range and the default in
// each row.
const KSPROPERTY_VALUES kStandardValues[kVCount] = {
    {kLongType, 2, kStandardMembers[0]}, {kLongType, 2, kStandardMembers[1]}, {kLongType, 2, kStandardMembers[2]},
    {kLongType, 2, kStandardMembers[3]}, {kLongType, 2, kStandardMembers[4]}, {kLongType, 2, kStandardMembers[5]},
    {kLongType, 2, kStandardMembers[6]}, {kLongType, 2, kStandardMembers[7]},
};

// Each item picks its values by enumerator, so the order here need not follow StandardValues.
const KSPROPERTY_ITEM kProcAmpItems[] = {
    OrbPropertyItem(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, true, kControlPropertySize, kControlPropertySize, true,
                    &kStandardValues[kVBrightness]),
    OrbPropertyItem(KSPROPERTY_VIDEOPROCAMP_CONTRAST, true, kControlPropertySize, kControlPropertySize, true,
                    &kStandardValues[kVContrast]),
    OrbPropertyItem(KSPROPERTY_VIDEOPROCAMP_HUE, true, kControlPropertySize, kControlPropertySize, true,
                    &kStandardValues[kVHue]),
    OrbPropertyItem(KSPROPERTY_VIDEOPROCAMP_SATURATION, true, kControlPropertySize, kControlPropertySize, true,
                    &kStandardValues[kVSaturation]),
    OrbPropertyItem(KSPROPERTY_VIDEOPROCAMP_SHARPNESS, true, kControlPropertySize, kControlPropertySize, true,
                    &kStandardValues[kVSharpness]),
    OrbPropertyItem(KSPROPERTY_VIDEOPROCAMP_GAMMA, true, kControlPropertySize, kControlPropertySize, true,
                    &kStandardValues[kVGamma]),
    OrbPropertyItem(KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, true, kControlPropertySize, kControlPropertySize, true,
                    &kStandardValues[kVWhiteBalance]),
};

// Exposure is the one camera-control id that the GET and SET handlers accept.
const KSPROPERTY_ITEM kCameraControlItems[] = {
    OrbPropertyItem(KSPROPERTY_CAMERACONTROL_EXPOSURE, true, kControlPropertySize, kControlPropertySize, true,
                    &kStandardValues[kVExposure]),
};

// No values record is attached, so these items describe neither range nor default. The frame-rate
// list gives 0 as its second size where the others repeat the first, in keeping with the handler,
// which takes an empty buffer as a size query.
const KSPROPERTY_ITEM kVideoControlItems[] = {
    OrbPropertyItem(KSPROPERTY_VIDEOCONTROL_CAPS, true, 8, 8, false),
    OrbPropertyItem(KSPROPERTY_VIDEOCONTROL_MODE, true, 8, 8, false),
    OrbPropertyItem(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE, true, 56, 56, false),
    OrbPropertyItem(KSPROPERTY_VIDEOCONTROL_FRAME_RATES, true, 40, 0, false),
};

// ---- private properties: each names its default slot
#define ORB_PRIVATE_MEMBERS(id)                            \
  {                                                        \
    { kDefaultHeader, &gPropertyDefaults.privateSlot[id] } \
  }
// Indexed by property id, not by list position. Ids 22 and 23 keep their rows although no item
// uses them; removing them would shift every later id onto the wrong default.
const KSPROPERTY_MEMBERSLIST kPrivateMembers[kCameraSettingCount][1] = {
    ORB_PRIVATE_MEMBERS(0),  ORB_PRIVATE_MEMBERS(1),  ORB_PRIVATE_MEMBERS(2),  ORB_PRIVATE_MEMBERS(3),
    ORB_PRIVATE_MEMBERS(4),  ORB_PRIVATE_MEMBERS(5),  ORB_PRIVATE_MEMBERS(6),  ORB_PRIVATE_MEMBERS(7),
    ORB_PRIVATE_MEMBERS(8),  ORB_PRIVATE_MEMBERS(9),  ORB_PRIVATE_MEMBERS(10), ORB_PRIVATE_MEMBERS(11),
    ORB_PRIVATE_MEMBERS(12), ORB_PRIVATE_MEMBERS(13), ORB_PRIVATE_MEMBERS(14), ORB_PRIVATE_MEMBERS(15),
    ORB_PRIVATE_MEMBERS(16), ORB_PRIVATE_MEMBERS(17), ORB_PRIVATE_MEMBERS(18), ORB_PRIVATE_MEMBERS(19),
    ORB_PRIVATE_MEMBERS(20), ORB_PRIVATE_MEMBERS(21), ORB_PRIVATE_MEMBERS(22), ORB_PRIVATE_MEMBERS(23),
    ORB_PRIVATE_MEMBERS(24), ORB_PRIVATE_MEMBERS(25), ORB_PRIVATE_MEMBERS(26), ORB_PRIVATE_MEMBERS(27),
    ORB_PRIVATE_MEMBERS(28), ORB_PRIVATE_MEMBERS(29), ORB_PRIVATE_MEMBERS(30), ORB_PRIVATE_MEMBERS(31),
    ORB_PRIVATE_MEMBERS(32), ORB_PRIVATE_MEMBERS(33), ORB_PRIVATE_MEMBERS(34),
};
#undef ORB_PRIVATE_MEMBERS

// The 1 counts the default list: private properties advertise no range.
#define ORB_PRIVATE_VALUES(id) \
  { kLongType, 1, kPrivateMembers[id] }
// Indexed by id like kPrivateMembers; a row is reached only through the id that
// kPrivatePropertyOrder gives.
const KSPROPERTY_VALUES kPrivateValues[kCameraSettingCount] = {
    ORB_PRIVATE_VALUES(0),  ORB_PRIVATE_VALUES(1),  ORB_PRIVATE_VALUES(2),  ORB_PRIVATE_VALUES(3),
    ORB_PRIVATE_VALUES(4),  ORB_PRIVATE_VALUES(5),  ORB_PRIVATE_VALUES(6),  ORB_PRIVATE_VALUES(7),
    ORB_PRIVATE_VALUES(8),  ORB_PRIVATE_VALUES(9),  ORB_PRIVATE_VALUES(10), ORB_PRIVATE_VALUES(11),
    ORB_PRIVATE_VALUES(12), ORB_PRIVATE_VALUES(13), ORB_PRIVATE_VALUES(14), ORB_PRIVATE_VALUES(15),
    ORB_PRIVATE_VALUES(16), ORB_PRIVATE_VALUES(17), ORB_PRIVATE_VALUES(18), ORB_PRIVATE_VALUES(19),
    ORB_PRIVATE_VALUES(20), ORB_PRIVATE_VALUES(21), ORB_PRIVATE_VALUES(22), ORB_PRIVATE_VALUES(23),
    ORB_PRIVATE_VALUES(24), ORB_PRIVATE_VALUES(25), ORB_PRIVATE_VALUES(26), ORB_PRIVATE_VALUES(27),
    ORB_PRIVATE_VALUES(28), ORB_PRIVATE_VALUES(29), ORB_PRIVATE_VALUES(30), ORB_PRIVATE_VALUES(31),
    ORB_PRIVATE_VALUES(32), ORB_PRIVATE_VALUES(33), ORB_PRIVATE_VALUES(34),
};
#undef ORB_PRIVATE_VALUES

// The three commands (reload defaults, save, load) can only be set.
constexpr bool PrivateGettable(ULONG id) { return id != kReloadDefaults && id != kSaveSettings && id != kLoadSettings; }

// The argument is a position in kPrivatePropertyOrder, not an id. Position 0 holds id 2, so the
// first item describes property 2 and points at kPrivateValues[2].
#define ORB_PRIVATE_ITEM(n)                                                                                  \
  OrbPropertyItem(kPrivatePropertyOrder[n], PrivateGettable(kPrivatePropertyOrder[n]), kControlPropertySize, \
                  kControlPropertySize, true, &kPrivateValues[kPrivatePropertyOrder[n]])
// Needs one line for each position, 0 to 32. If the count grows without a new line here, the
// compiler zero-fills the last item silently, so the order table, the count and this list must
// change together.
const KSPROPERTY_ITEM kPrivateItems[kPrivatePropertyCount] = {
    ORB_PRIVATE_ITEM(0),  ORB_PRIVATE_ITEM(1),  ORB_PRIVATE_ITEM(2),  ORB_PRIVATE_ITEM(3),  ORB_PRIVATE_ITEM(4),
    ORB_PRIVATE_ITEM(5),  ORB_PRIVATE_ITEM(6),  ORB_PRIVATE_ITEM(7),  ORB_PRIVATE_ITEM(8),  ORB_PRIVATE_ITEM(9),
    ORB_PRIVATE_ITEM(10), ORB_PRIVATE_ITEM(11), ORB_PRIVATE_ITEM(12), ORB_PRIVATE_ITEM(13), ORB_PRIVATE_ITEM(14),
    ORB_PRIVATE_ITEM(15), ORB_PRIVATE_ITEM(16), ORB_PRIVATE_ITEM(17), ORB_PRIVATE_ITEM(18), ORB_PRIVATE_ITEM(19),
    ORB_PRIVATE_ITEM(20), ORB_PRIVATE_ITEM(21), ORB_PRIVATE_ITEM(22), ORB_PRIVATE_ITEM(23), ORB_PRIVATE_ITEM(24),
    ORB_PRIVATE_ITEM(25), ORB_PRIVATE_ITEM(26), ORB_PRIVATE_ITEM(27), ORB_PRIVATE_ITEM(28), ORB_PRIVATE_ITEM(29),
    ORB_PRIVATE_ITEM(30), ORB_PRIVATE_ITEM(31), ORB_PRIVATE_ITEM(32),
};
#undef ORB_PRIVATE_ITEM

// Takes the length from the array's type, so the counts below follow their tables by themselves
// and a plain pointer does not compile.
template <typename T, ULONG N>
constexpr ULONG CountOf(const T (&)[N]) {
  return N;
}

}  // namespace

// The root that ties each set's GUID to its items. The trailing 0 and nullptr say that no set has
// a fast I/O table. With constinit the compiler rejects an initializer that would need code to run
// at load.
constinit const KSPROPERTY_SET kDevicePropertySets[kDevicePropertySetCount] = {
    {&PROPSETID_CAMERA_PRIVATE, CountOf(kPrivateItems), kPrivateItems, 0, nullptr},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, CountOf(kProcAmpItems), kProcAmpItems, 0, nullptr},
    {&PROPSETID_VIDCAP_CAMERACONTROL, CountOf(kCameraControlItems), kCameraControlItems, 0, nullptr},
    {&PROPSETID_VIDCAP_VIDEOCONTROL, CountOf(kVideoControlItems), kVideoControlItems, 0, nullptr},
};

// Assigns every slot, including those RefreshPropertyDefaults leaves alone, so nothing from an
// earlier refresh remains. The object is overwritten in place, which keeps the addresses in the
// tables valid.
void ResetPropertyDefaults() { gPropertyDefaults = BuiltInSlots(); }

// Writes the settings into the slots the tables point at, with the same divisors the GET handler
// uses, so that a default and a current value can be compared. Slots not named here, such as those
// of the separate gains and the automatic modes, keep their values.
void RefreshPropertyDefaults(const CameraSettings& s) {
  // The standard properties report in their own units; divisions are unsigned, as the values are
  // never negative in a sound installation.
  auto Scaled = [](LONG value, ULONG divisor) { return static_cast<LONG>(static_cast<ULONG>(value) / divisor); };
  LONG* slot = gPropertyDefaults.privateSlot;
  slot[kBrightness] = s[kBrightness];
  // A stored contrast of 5000 gives a default of 50.
  slot[kContrast] = Scaled(s[kContrast], 100);
  slot[kHue] = Scaled(s[kHue], 10000);
  slot[kSaturation] = Scaled(s[kSaturation], 100);
  slot[kSharpness] = Scaled(s[kSharpness], 100);
  slot[kGamma] = Scaled(s[kGamma], 100);
  // Derived from the red gain, as in the GET handler: 10000 gives 100. It goes into the separate
  // field and leaves the red gain's own slot untouched.
  gPropertyDefaults.whiteBalance = Scaled(s[kRGain], 100);
  slot[kExposure] = Scaled(s[kExposure], 10000);
  // From here on the values have no standard counterpart and are copied unscaled.
  slot[kBackLightComp] = s[kBackLightComp];
  slot[kBwMode] = s[kBwMode];
  slot[kUsbBandWidthAuto] = s[kUsbBandWidthAuto];
  slot[kUsbBandWidth] = s[kUsbBandWidth];
  slot[kSnapShotImageSize] = s[kSnapShotImageSize];
  slot[kSetting19] = s[kSetting19];
  // Fixed at zero whatever the setting holds, because the value selects nothing and a SET of it
  // serves only to refresh the window.
  slot[kSetting28] = 0;
  slot[kAuxLedMode] = s[kAuxLedMode];
}
