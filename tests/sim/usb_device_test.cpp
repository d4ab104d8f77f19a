// The camera as a USB device: descriptors, standard requests, hardware IDs, description strings.
#include <gtest/gtest.h>

#include "sim/device_description.h"
#include "sim_test_rig.h"

namespace simtest {
namespace {

// Standard GET_DESCRIPTOR, with the type in the high byte of wValue and index 0. The data is cut
// to what the device sent, so its size shows how much there was. Pass `result` to see a stall,
// which is not reported otherwise.
std::vector<uint8_t> GetDescriptor(Rig& rig, uint8_t type, uint16_t length, TransferResult* result = nullptr) {
  std::vector<uint8_t> data(length, 0);
  SetupPacket s{0x80, 6, static_cast<uint16_t>(type << 8), 0, length};
  const auto done = rig.Control(s, data.data());
  if (result) *result = done.result;
  data.resize(done.actual);
  return data;
}

TEST(Descriptors, DeviceDescriptorCarriesTheSensorsIds) {
  Rig rig;
  const auto d = GetDescriptor(rig, 1, 18);
  ASSERT_EQ(d.size(), 18u);
  EXPECT_EQ(d[0], 18);
  EXPECT_EQ(d[1], 1);
  // USB stores 16-bit fields low byte first: 0x45, 0x0C reads as 0x0C45. Bytes 8 and 9 hold the
  // vendor, 10 and 11 the product.
  EXPECT_EQ(d[8] | d[9] << 8, 0x0C45);
  EXPECT_EQ(d[10] | d[11] << 8, 0x6120);
  EXPECT_EQ(d[17], 1);

  // An explicit vidpid wins over the IDs that go with the chosen sensor.
  Rig other(Rig::Describe("sim:sensor=pas202,vidpid=1234:ABCD"));
  const auto e = GetDescriptor(other, 1, 18);
  EXPECT_EQ(e[8] | e[9] << 8, 0x1234);
  EXPECT_EQ(e[10] | e[11] << 8, 0xABCD);
}

// Walks the configuration descriptor: alternate settings and their endpoints in order.
struct AltSetting {
  int number;
  std::vector<std::tuple<uint8_t, uint8_t, uint16_t>> endpoints;  // address, attributes, max packet
};

// Endpoints go to the interface descriptor last seen, as the layout of a configuration implies;
// one that came before any interface would be skipped. Endpoint fields are read up to the sixth
// byte, so pass whole descriptors, not a read cut at the buffer.
std::vector<AltSetting> ParseConfiguration(const std::vector<uint8_t>& d) {
  std::vector<AltSetting> alts;
  // Each descriptor starts with its length and type. A length below 2 cannot cover those two
  // bytes, and zero would hold the walk in place forever, so either ends it.
  for (size_t i = 0; i + 1 < d.size() && d[i] >= 2; i += d[i]) {
    // Type 4 is an interface descriptor, whose byte 3 is the alternate setting; type 5 is an
    // endpoint descriptor.
    if (d[i + 1] == 4) alts.push_back({d[i + 3], {}});
    if (d[i + 1] == 5 && !alts.empty()) {
      alts.back().endpoints.emplace_back(d[i + 2], d[i + 3], static_cast<uint16_t>(d[i + 4] | d[i + 5] << 8));
    }
  }
  return alts;
}

TEST(Descriptors, ConfigurationHasNineAlternateSettingsWithPipesInDriverOrder) {
  Rig rig;
  // As a USB stack does: the first read is cut to the buffer, wTotalLength says how much there is.
  const auto head = GetDescriptor(rig, 2, 256);
  // The whole descriptor is 279 bytes, so a buffer of 256 must come back full.
  ASSERT_EQ(head.size(), 256u);
  const uint16_t total = static_cast<uint16_t>(head[2] | head[3] << 8);
  // 9 bytes of configuration, then for each alternate setting 9 of interface and three endpoints
  // of 7: 9 + 9 * 30 = 279.
  EXPECT_EQ(total, 9 + 9 * (9 + 3 * 7));
  const auto full = GetDescriptor(rig, 2, total);
  ASSERT_EQ(full.size(), total);
  EXPECT_EQ(full[4], 1);  // one interface
  const auto alts = ParseConfiguration(full);
  ASSERT_EQ(alts.size(), 9u);
  // Largest isochronous packet by alternate setting. Setting 0 carries none, as USB expects of a
  // default setting, so streaming needs another one selected first.
  const uint16_t sizes[9] = {0, 128, 256, 384, 512, 680, 800, 900, 1023};
  for (int a = 0; a < 9; ++a) {
    EXPECT_EQ(alts[a].number, a);
    ASSERT_EQ(alts[a].endpoints.size(), 3u);
    // Bit 7 of the address marks an IN pipe; the attributes 1, 2 and 3 mean isochronous, bulk and
    // interrupt. The order matters as well as the content, so endpoints are compared by position.
    EXPECT_EQ(alts[a].endpoints[0], std::make_tuple(uint8_t{0x81}, uint8_t{0x01}, sizes[a]));
    EXPECT_EQ(std::get<0>(alts[a].endpoints[1]), 0x82);
    EXPECT_EQ(std::get<1>(alts[a].endpoints[1]), 0x02);
    EXPECT_EQ(std::get<0>(alts[a].endpoints[2]), 0x83);
    EXPECT_EQ(std::get<1>(alts[a].endpoints[2]), 0x03);
  }
}

TEST(Descriptors, PaddingFewerAlternatesAndALyingLength) {
  Rig small(Rig::Describe("sim:alts=3"));
  const auto d = GetDescriptor(small, 2, 1024);
  // Each alternate setting takes 30 bytes, so three give 9 + 90 = 99.
  EXPECT_EQ(d.size(), 9u + 3 * 30);
  EXPECT_EQ(ParseConfiguration(d).size(), 3u);
  // Settings count from 0, so with three of them 2 is the last that can be selected.
  EXPECT_EQ(small.SetInterface(3), TransferResult::Stall);
  EXPECT_EQ(small.SetInterface(2), TransferResult::Ok);

  Rig padded(Rig::Describe("sim:configpad=600"));
  const auto p = GetDescriptor(padded, 2, 4096);
  EXPECT_EQ(p.size(), 279u + 600);
  // The padding counts towards wTotalLength, 279 + 600 = 879, and must not upset the walk over the
  // real descriptors.
  EXPECT_EQ(p[2] | p[3] << 8, 879);
  EXPECT_EQ(ParseConfiguration(p).size(), 9u);

  sim::SimConfig config;
  // Changes the length the descriptor states, not the bytes behind it, so the host sees a short
  // transfer: 1000 asked for and 279 received.
  config.claimedConfigLength = 1000;
  Rig liar(config);
  const auto l = GetDescriptor(liar, 2, 1000);
  EXPECT_EQ(l[2] | l[3] << 8, 1000);
  EXPECT_EQ(l.size(), 279u);  // it has no more to give
}

TEST(StandardRequests, ConfigurationInterfaceAndUnknownRequests) {
  Rig rig;
  // Starts at a value that no reply here uses, so a request that succeeds without writing its byte
  // is noticed.
  uint8_t byte = 0xEE;
  EXPECT_EQ(rig.Control({0x00, 9, 1, 0, 0}, nullptr).result, TransferResult::Ok);
  // Requests 8 and 9 get and set the configuration; 10 and 11 do the same for the alternate
  // setting.
  EXPECT_EQ(rig.Control({0x80, 8, 0, 0, 1}, &byte).result, TransferResult::Ok);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(rig.SetInterface(8), TransferResult::Ok);
  EXPECT_EQ(rig.camera->AlternateSetting(), 8);
  EXPECT_EQ(rig.Control({0x81, 10, 0, 0, 1}, &byte).result, TransferResult::Ok);
  EXPECT_EQ(byte, 8);
  EXPECT_EQ(rig.SetInterface(9), TransferResult::Stall);
  EXPECT_EQ(rig.Control({0x00, 9, 2, 0, 0}, nullptr).result, TransferResult::Stall);
  // Neither refused request may disturb the state: setting 8 is still selected after both stalls.
  EXPECT_EQ(rig.camera->AlternateSetting(), 8);
  TransferResult r;
  GetDescriptor(rig, 3, 4, &r);  // no strings
  EXPECT_EQ(r, TransferResult::Stall);
  uint8_t data[4] = {};
  EXPECT_EQ(rig.Control({0xC1, 0x05, 0, 0, 1}, data).result, TransferResult::Stall);  // unknown vendor request
  EXPECT_EQ(rig.Control({0x00, 9, 1, 0, 0}, nullptr).result, TransferResult::Ok);
  EXPECT_EQ(rig.camera->AlternateSetting(), 0);  // configuring resets the interface
}

TEST(StandardRequests, ControlTransfersTakeTime) {
  Rig rig;
  uint8_t v = 0;
  // Submitted directly, because Rig::Control would run the clock until the transfer was done and
  // hide the moment before completion.
  const TransferId id = rig.NextId();
  rig.camera->SubmitControl(id, {0xC1, 0x00, 0x00, 0, 1}, &v);
  // Completion must not come from within SubmitControl: it is delivered only once the port's clock
  // has run, here within 1 ms.
  EXPECT_FALSE(rig.port.done.count(id));
  rig.port.RunFor(kMs);
  EXPECT_TRUE(rig.port.done.count(id));
}

TEST(HardwareIds, PlainAndComposite) {
  Rig plain;
  auto ids = plain.camera->HardwareIds();
  ASSERT_EQ(ids.size(), 2u);
  // The ID with the revision comes first, going from the most specific to the more general.
  EXPECT_EQ(ids[0], u"USB\\VID_0C45&PID_6120&REV_0101");
  EXPECT_EQ(ids[1], u"USB\\VID_0C45&PID_6120");

  Rig composite(Rig::Describe("sim:variant=1"));
  ids = composite.camera->HardwareIds();
  // For this variant the list ends with an ID that carries an interface number, MI_00.
  EXPECT_EQ(ids.back(), u"USB\\VID_0C45&PID_6120&MI_00");

  sim::SimConfig config;
  config.hardwareIds = std::vector<std::u16string>{u"USB\\VID_0C45&PID_6128", u"X_00"};
  Rig custom(config);
  // A list given in the config is returned exactly as it stands, even with an entry that is not in
  // USB form.
  EXPECT_EQ(custom.camera->HardwareIds(), *config.hardwareIds);
}

TEST(DeviceDescription, ParsesEveryKey) {
  sim::SimConfig c;
  std::string error;
  // Commas separate keys, while `+` separates items within one key, as in button and fault. The
  // vidpid digits are hexadecimal: 6130 is read as 0x6130.
  ASSERT_TRUE(sim::ParseDeviceDescription(
      "sim:sensor=mi0360,variant=3,vidpid=0c45:6130,light=0.25,flicker=50,eeprom=defects:12,seed=99,"
      "button=5+40,scene=grey:0.4,cast=1.2/1/0.7,raw=1,alts=4,configpad=10,"
      "fault=flaky:0.2+corrupt:0.05+burst:7+stall:30+dead:250+timeout:0.01+unplug:40",
      &c, &error))
      << error;
  EXPECT_EQ(c.sensor, sim::SensorKind::Mi0360);
  EXPECT_EQ(c.variant, 3);
  EXPECT_EQ(*c.vendorId, 0x0C45);
  EXPECT_EQ(*c.productId, 0x6130);
  EXPECT_DOUBLE_EQ(c.scene.light, 0.25);
  EXPECT_EQ(c.scene.mainsHz, 50);
  EXPECT_EQ(c.eeprom, sim::EepromContent::Defects);
  EXPECT_EQ(c.defectCount, 12);
  EXPECT_EQ(c.seed, 99u);
  EXPECT_EQ(c.buttonFrames, (std::vector<int>{5, 40}));
  EXPECT_EQ(c.scene.kind, sim::SceneKind::Uniform);
  EXPECT_DOUBLE_EQ(c.scene.uniformLevel, 0.4);
  EXPECT_DOUBLE_EQ(c.scene.cast[2], 0.7);
  EXPECT_TRUE(c.rawFrames);
  EXPECT_EQ(c.alternateSettings, 4);
  EXPECT_EQ(c.configPaddingBytes, 10);
  EXPECT_DOUBLE_EQ(c.faults.flaky, 0.2);
  EXPECT_DOUBLE_EQ(c.faults.corrupt, 0.05);
  EXPECT_EQ(c.faults.burstEvery, 7);
  EXPECT_EQ(c.faults.stallAfter, 30);
  // One fault item sets two fields here: `dead:250` turns the fault on and gives its 250 ms.
  EXPECT_TRUE(c.faults.dead);
  EXPECT_EQ(c.faults.deadMs, 250);
  EXPECT_DOUBLE_EQ(c.faults.timeout, 0.01);
  EXPECT_EQ(c.faults.unplugAt, 40);
  ASSERT_TRUE(sim::ParseDeviceDescription("sim:fault=dead", &c, &error)) << error;
  EXPECT_TRUE(c.faults.dead);
  // No number means 0, and also shows that the 250 parsed into the same config before does not
  // linger.
  EXPECT_EQ(c.faults.deadMs, 0);

  ASSERT_TRUE(sim::ParseDeviceDescription("sim", &c, &error));
  // The config still held mi0360 and variant 3 from the first string, so this checks that parsing
  // begins from the defaults and not from what the caller passes in.
  EXPECT_EQ(c.sensor, sim::SensorKind::Ov7630);
  EXPECT_EQ(c.variant, 0);
  ASSERT_TRUE(sim::ParseDeviceDescription("sim:scene=/tmp/a.png", &c, &error));
  EXPECT_EQ(c.scene.kind, sim::SceneKind::Picture);
  EXPECT_EQ(c.scene.picturePath, "/tmp/a.png");
}

TEST(DeviceDescription, RefusesBadInputWithAMessage) {
  // Most entries break one rule, such as a value out of range, a missing part or an empty list
  // item. Two pair a variant with a vidpid: 0c45:6130 is accepted with variant 3 in the test
  // above, so its refusal with variant 5 does not come from the ID alone.
  const char* bad[] = {"usb:0c45:6120", "sim:sensor=ov9999", "sim:variant=6", "sim:vidpid=0c45",
                       "sim:vidpid=0c45:61200", "sim:light=-1", "sim:light=abc", "sim:flicker=55",
                       "sim:eeprom=defects:62", "sim:eeprom=full", "sim:seed=-3", "sim:button=0",
                       "sim:button=3+", "sim:colour=1", "sim:sensor", "sim:variant=5,vidpid=0c45:6130",
                       "sim:variant=4,vidpid=0c45:6120", "sim:alts=10", "sim:scene=grey:2",
                       // Faults: unknown names, missing or bad numbers.
                       "sim:fault=", "sim:fault=wobbly", "sim:fault=flaky", "sim:fault=flaky:1.5",
                       "sim:fault=flaky:nan", "sim:fault=stall:0", "sim:fault=unplug:x", "sim:fault=dead:0",
                       "sim:fault=burst:3+", "sim:fault=timeout:-0.1"};
  for (const char* d : bad) {
    // Config and message are new for each string, so a message left by an earlier refusal cannot
    // satisfy the check below.
    sim::SimConfig c;
    std::string error;
    EXPECT_FALSE(sim::ParseDeviceDescription(d, &c, &error)) << d;
    EXPECT_FALSE(error.empty()) << d;
  }
  // "sim:" alone is the default camera with no options.
  sim::SimConfig c;
  std::string error;
  EXPECT_TRUE(sim::ParseDeviceDescription("sim:", &c, &error)) << error;
}

TEST(DeviceDescription, UnreadableSceneFailsCreation) {
  std::string error;
  // The string is well formed; it is creation that fails, giving null and a message that names the
  // path.
  EXPECT_EQ(sim::SimCamera::FromDescription("sim:scene=/nonexistent/picture.png", &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/picture.png"), std::string::npos);
}

}  // namespace
}  // namespace simtest
