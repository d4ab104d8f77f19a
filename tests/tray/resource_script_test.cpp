// The Windows resource script carries what the program and its fake desktop rely on: the same
// menu items, strings and dialog texts, under the identifiers the code uses.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/tray/fake_desktop.h"
#include "tray/resource.h"

namespace camperch::test {
namespace {

// Gives an empty string when the file cannot be opened; the tray menu test asserts on that and
// prints the path.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Loads the script as plain text for each test and searches it without a resource compiler.
// Identifiers are turned into the numbers from the code's header, so comparisons are by value and
// not by spelling.
class CamPerchResourceTest : public ::testing::Test {
protected:
    CamPerchResourceTest() : script(ReadFile(CAMPERCH_RC_PATH)) {
        // The script names identifiers; the header they come from is the code's own.
        defines = {{"IDD_ABOUTBOX", IDD_ABOUTBOX},   {"IDD_CAMPERCH_DIALOG", IDD_CAMPERCH_DIALOG},
                   {"IDR_MAINFRAME", IDR_MAINFRAME}, {"IDR_TRAY_MENU", IDR_TRAY_MENU},
                   {"IDS_ABOUTBOX", IDS_ABOUTBOX},   {"IDS_VPROPERTY_PAGE", IDS_VPROPERTY_PAGE},
                   {"IDS_KESTREL_CAMERA", IDS_KESTREL_CAMERA}, {"ID_LAUNCH", ID_LAUNCH},
                   {"ID_EXIT", ID_EXIT},             {"IDD_GENERAL", IDD_GENERAL},
                   {"IDD_PICTURE", IDD_PICTURE},     {"IDD_AUDIO", IDD_AUDIO}};
    }
    // Falls back to reading a decimal number, as a script may use either form. An identifier
    // missing from `defines` makes std::stoi throw and fails the test, so new menu or string
    // identifiers must be added to the map.
    int Id(const std::string& name) const {
        auto it = defines.find(name);
        return it != defines.end() ? it->second : std::stoi(name);
    }
    // The text between "<name> <kind>" and the END that closes it.
    std::string Block(const std::string& name, const std::string& kind) const {
        // Expects exactly one space between name and kind. Only an END at the start of a line
        // closes the block, so the indented END of a nested popup is passed over. A missing block
        // gives an empty string, and a missing END gives the rest of the script.
        const std::string::size_type start = script.find(name + " " + kind);
        if (start == std::string::npos) return std::string();
        std::string::size_type end = script.find("\nEND", start);
        return script.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }

    std::string script;
    std::map<std::string, int> defines;
};

// Spelled out as numbers because the other tests use the same constants on both sides and would
// not notice a renumbered header.
TEST_F(CamPerchResourceTest, IdentifiersAreTheProgramsOwn) {
    EXPECT_EQ(IDR_TRAY_MENU, 129);
    EXPECT_EQ(IDS_ABOUTBOX, 101);
    EXPECT_EQ(IDD_ABOUTBOX, 100);
    EXPECT_EQ(IDD_CAMPERCH_DIALOG, 102);
    EXPECT_EQ(ID_LAUNCH, 32771);
    EXPECT_EQ(ID_EXIT, 32773);
    EXPECT_EQ(IDM_ABOUTBOX, 16);
}

TEST_F(CamPerchResourceTest, TrayMenuMatchesWhatTheFakeShows) {
    ASSERT_FALSE(script.empty()) << CAMPERCH_RC_PATH;
    const std::string menu = Block("IDR_TRAY_MENU", "MENU");
    ASSERT_FALSE(menu.empty());
    EXPECT_NE(menu.find("POPUP \"EXIT\""), std::string::npos);
    std::vector<std::string> items;
    // Captures the item text and its identifier. A separator has no quoted text and is skipped.
    const std::regex item(R"re(MENUITEM\s+"([^"]*)"\s*,\s*(\w+))re");
    std::vector<int> ids;
    for (std::sregex_iterator it(menu.begin(), menu.end(), item), end; it != end; ++it) {
        items.push_back((*it)[1]);
        ids.push_back(Id((*it)[2]));
    }
    FakeDesktop fake;
    // Compared as lists, so the order of the items counts as well as their texts.
    EXPECT_EQ(items, fake.menus.at(IDR_TRAY_MENU));
    EXPECT_EQ(ids, (std::vector<int>{ID_LAUNCH, ID_EXIT}));
}

TEST_F(CamPerchResourceTest, StringTableMatchesWhatTheFakeLoads) {
    const std::string::size_type start = script.find("STRINGTABLE");
    ASSERT_NE(start, std::string::npos);
    const std::string table = script.substr(start, script.find("\nEND", start) - start);
    std::map<uint32_t, std::string> strings;
    // BEGIN is not taken for an entry, since a quoted text has to follow the word directly.
    const std::regex entry(R"re((\w+)\s+"([^"]*)")re");
    for (std::sregex_iterator it(table.begin(), table.end(), entry), end; it != end; ++it)
        strings[static_cast<uint32_t>(Id((*it)[1]))] = (*it)[2];
    FakeDesktop fake;
    // Whole maps are compared, so a string present on one side only fails too, while the order in
    // the script does not matter.
    EXPECT_EQ(strings, fake.strings);
}

TEST_F(CamPerchResourceTest, DialogsCarryTheirTexts) {
    const std::string about = Block("IDD_ABOUTBOX", "DIALOGEX");
    EXPECT_NE(about.find("\"CamPerch Version 1.0\""), std::string::npos);
    // Matched literally, including the run of spaces, so realigning the script's columns breaks
    // this check.
    EXPECT_NE(about.find("ICON            IDR_MAINFRAME"), std::string::npos);
    EXPECT_NE(about.find("\"OK\", IDOK"), std::string::npos);
    const std::string main = Block("IDD_CAMPERCH_DIALOG", "DIALOGEX");
    EXPECT_NE(main.find("CAPTION \"CamPerch-Kestrel Property Page\""), std::string::npos);
    // This would also hold for an empty block; the caption check above is what proves that the
    // dialog was found.
    EXPECT_EQ(main.find("WS_VISIBLE"), std::string::npos);
    // Searched in the whole script, so it does not matter which dialog carries each caption.
    for (const char* page : {"\"GENERAL\"", "\"PICTURE\"", "\"AUDIO\""})
        EXPECT_NE(script.find(std::string("CAPTION ") + page), std::string::npos) << page;
    EXPECT_NE(script.find("IDR_MAINFRAME ICON \"camperch.ico\""), std::string::npos);
}

}  // namespace
}  // namespace camperch::test
