// SPDX-License-Identifier: GPL-2.0-or-later
#include "VelmoraResources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/Styles.h"
#include "resource.h"

namespace {

// Linear search that returns the first match as a pointer into the table's own array, so the
// caller does not own it. An unknown id gives null, which callers must test before reading the
// entry.
const IconResource* FindIcon(const CResourceTable& table, UINT id) {
    for (int i = 0; i < table.iconCount; ++i) {
        if (table.icons[i].id == id) {
            return &table.icons[i];
        }
    }
    return nullptr;
}

// Same search as FindIcon, but the table holds pointers to dialogs, so the stored pointer itself
// is returned.
const DialogTemplate* FindDialog(const CResourceTable& table, UINT id) {
    for (int i = 0; i < table.dialogCount; ++i) {
        if (table.dialogs[i]->id == id) {
            return table.dialogs[i];
        }
    }
    return nullptr;
}

// Reads a little-endian number by starting at the highest address and shifting each lower byte in:
// 28 00 00 00 gives 40. At most 4 bytes fit the result, and the caller must know that they are
// readable.
std::uint32_t Le(const unsigned char* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | p[i];
    }
    return value;
}

// Checks lead bytes and the continuation bytes they call for. An empty string passes.
bool IsValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the number of continuation bytes: 0xE3 >> 4 is 0x0E, so
        // two follow. A stray continuation byte such as 0x80 matches no case and gives -1.
        const int extra = c < 0x80           ? 0
                          : (c >> 5) == 0x06 ? 1
                          : (c >> 4) == 0x0E ? 2
                          : (c >> 3) == 0x1E ? 3
                                             : -1;
        // s.size() - i still counts the lead byte, so it must be greater than extra. With two
        // bytes left and extra 2 the sequence is cut short; rejecting it here keeps s[i + k] below
        // in range.
        if (extra < 0 || s.size() - i <= static_cast<std::size_t>(extra)) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) {
                return false;
            }
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

TEST(Resources, EmbeddedIconIsTheCommittedFile) {
    const IconResource* icon = FindIcon(VelmoraResources(), IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    const char* sourceDir = std::getenv("VELMORA_SOURCE_DIR");
    ASSERT_NE(sourceDir, nullptr) << "run through CTest, which names the source tree";
    std::ifstream file(std::string(sourceDir) + "/res/velmora.ico", std::ios::binary);
    ASSERT_TRUE(file);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
    // Fatal, because std::equal below reads bytes.size() bytes from icoBytes whatever the embedded
    // size is.
    ASSERT_EQ(icon->icoSize, bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), icon->icoBytes));
}

// The icon group: a 32x32 and a 16x16 image, 4 bits per pixel with the standard palette, each
// followed by its AND mask, transparent in the corners and opaque in the middle.
TEST(Resources, IconHoldsTwoSixteenColourImagesWithMasks) {
    const IconResource* icon = FindIcon(VelmoraResources(), IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    const unsigned char* ico = icon->icoBytes;
    ASSERT_GE(icon->icoSize, 6u);
    EXPECT_EQ(Le(ico, 2), 0u);
    EXPECT_EQ(Le(ico + 2, 2), 1u) << "type: icon";
    ASSERT_EQ(Le(ico + 4, 2), 2u) << "two images";

    // Written as 0xRRGGBB in palette index order.
    const std::uint32_t standardPalette[16] = {
        0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
        0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    const int sizes[] = {32, 16};
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(sizes[n]);
        // The 16-byte directory entries follow the 6-byte header, so they start at 6 and 22.
        const unsigned char* entry = ico + 6 + 16 * n;
        const int size = sizes[n];
        EXPECT_EQ(entry[0], size);
        EXPECT_EQ(entry[1], size);
        EXPECT_EQ(entry[2], 16) << "colour count";
        EXPECT_EQ(Le(entry + 6, 2), 4u) << "bits per pixel";
        const std::uint32_t length = Le(entry + 8, 4);
        const std::uint32_t offset = Le(entry + 12, 4);
        // Added in 64 bits so that a huge offset cannot wrap round to a small sum and pass. An
        // image may end exactly at the last byte.
        ASSERT_LE(std::uint64_t{offset} + length, icon->icoSize);

        const unsigned char* bmp = ico + offset;
        // Rows are padded to whole 32-bit units. At size 16 a colour row takes 8 bytes, and a mask
        // row's 2 bytes grow to 4; at size 32 the strides are 16 and 4.
        const int xorStride = (size * 4 + 31) / 32 * 4;
        const int andStride = (size + 31) / 32 * 4;
        EXPECT_EQ(Le(bmp, 4), 40u);
        EXPECT_EQ(static_cast<int>(Le(bmp + 4, 4)), size);
        EXPECT_EQ(static_cast<int>(Le(bmp + 8, 4)), 2 * size) << "image and mask";
        EXPECT_EQ(Le(bmp + 14, 2), 4u);
        // Header, palette, colour rows and mask rows: 40 + 64 + (16 + 4) * 32 = 744 bytes for the
        // large image, 296 for the small one. With the bound on offset and length above, this
        // keeps the palette and mask reads below inside the icon.
        ASSERT_EQ(length, 40u + 64u + static_cast<unsigned>((xorStride + andStride) * size));
        for (int c = 0; c < 16; ++c) {
            const unsigned char* q = bmp + 40 + 4 * c;  // blue, green, red, 0
            EXPECT_EQ(std::uint32_t{q[2]} << 16 | std::uint32_t{q[1]} << 8 | q[0],
                      standardPalette[c])
                << "palette entry " << c;
        }
        const unsigned char* mask = bmp + 40 + 64 + xorStride * size;
        auto transparent = [&](int x, int yTop) {
            // Rows are stored bottom-up, so the top row of a 32-pixel image is row 31 of the mask.
            const unsigned char* row = mask + andStride * (size - 1 - yTop);
            // The leftmost pixel is the highest bit of its byte: x = 31 is bit 0 of byte 3. A set
            // bit means transparent.
            return (row[x / 8] >> (7 - x % 8) & 1) != 0;
        };
        EXPECT_TRUE(transparent(0, 0));
        EXPECT_TRUE(transparent(size - 1, size - 1));
        EXPECT_FALSE(transparent(size / 2, size / 2));
    }
}

TEST(Resources, DialogsHaveUniqueIdsAndControlsInsideThem) {
    const CResourceTable& table = VelmoraResources();
    EXPECT_EQ(table.language, 0x0411);
    for (UINT id : {IDD_MAIN, IDD_ABOUTBOX}) {
        SCOPED_TRACE(id);
        const DialogTemplate* dialog = FindDialog(table, id);
        ASSERT_NE(dialog, nullptr);
        // Started afresh for each dialog, so two dialogs may use the same id.
        std::set<int> ids;
        for (int i = 0; i < dialog->itemCount; ++i) {
            const DialogItemTemplate& item = dialog->items[i];
            SCOPED_TRACE(item.text);
            // Compared with the whole mask, since a plain non-zero test would accept either bit
            // alone.
            EXPECT_EQ(item.style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
            EXPECT_GE(item.x, 0);
            EXPECT_GE(item.y, 0);
            EXPECT_LE(item.x + item.cx, dialog->cx);
            EXPECT_LE(item.y + item.cy, dialog->cy);
            EXPECT_TRUE(IsValidUtf8(item.text));
            // IDC_STATIC is exempt from uniqueness, so several controls may share it.
            if (item.id != IDC_STATIC) {
                EXPECT_TRUE(ids.insert(item.id).second) << "duplicate id " << item.id;
            }
            // The class must be tested too, because other window classes give the same low style
            // bits their own meaning.
            const bool isIcon =
                std::string(item.windowClass) == "static" && (item.style & SS_TYPEMASK) == SS_ICON;
            // Holds both ways: an icon control must name an icon, and any other control must have
            // 0.
            EXPECT_EQ(item.iconId != 0, isIcon);
            if (isIcon) {
                EXPECT_NE(FindIcon(table, item.iconId), nullptr);
            }
        }
        EXPECT_TRUE(IsValidUtf8(dialog->caption));
    }
}

// The three mode buttons form one automatic radio group: the group starts at the only
// WS_GROUP control before them and nothing after it starts another.
TEST(Resources, ModeButtonsFormOneRadioGroup) {
    const DialogTemplate* dialog = FindDialog(VelmoraResources(), IDD_MAIN);
    ASSERT_NE(dialog, nullptr);
    int groupStarts = 0;
    int radios = 0;
    for (int i = 0; i < dialog->itemCount; ++i) {
        const DialogItemTemplate& item = dialog->items[i];
        // Counted before the radio test, so WS_GROUP on the first radio button itself is accepted
        // as the start. On the second button radios is already 1 and the check fails.
        if (item.style & WS_GROUP) {
            ++groupStarts;
            EXPECT_EQ(radios, 0) << "a group starts before the radio buttons only";
        }
        if (std::string(item.windowClass) == "button" &&
            (item.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
            EXPECT_EQ(groupStarts, 1);
            ++radios;
        }
    }
    // Without this count the test would pass on a dialog with no radio buttons.
    EXPECT_EQ(radios, 3);
}

// The About box's notice line and the version block's LegalCopyright are one maker's notice.
TEST(Resources, AboutBoxShowsTheReleaseAndTheNoticeOfTheVersionBlock) {
    const VersionInfo& version = *VelmoraResources().version;
    std::string notice;
    for (int i = 0; i < version.stringCount; ++i) {
        if (std::string(version.strings[i].key) == "LegalCopyright") {
            notice = version.strings[i].value;
        }
    }
    ASSERT_FALSE(notice.empty());
    const DialogTemplate* about = FindDialog(VelmoraResources(), IDD_ABOUTBOX);
    ASSERT_NE(about, nullptr);
    std::vector<std::string> lines;
    for (int i = 0; i < about->itemCount; ++i) {
        // SS_LEFT is zero, so it can only be recognised by comparing the masked type bits; this
        // leaves out the icon.
        if (std::string(about->items[i].windowClass) == "static" &&
            (about->items[i].style & SS_TYPEMASK) == SS_LEFT) {
            lines.push_back(about->items[i].text);
        }
    }
    // Fatal, as both lines are indexed below. Their order is the order of the items in the
    // template.
    ASSERT_EQ(lines.size(), 2u);
    // The written line names the release that --version and the package carry.
    EXPECT_EQ(lines[0], std::string("Velmora\u3000Version ") + VELMORA_VERSION);
    EXPECT_EQ(lines[1], notice);
}

TEST(Resources, VersionStringsAgreeWithTheNumbersAndTheBuild) {
    const VersionInfo& version = *VelmoraResources().version;
    auto numbers = [](const WORD* v) {
        return std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) +
               ", " + std::to_string(v[3]);
    };
    auto dotted = [](const WORD* v) {
        return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) +
               "." + std::to_string(v[3]);
    };
    // Counts the comparisons made, since a missing key would otherwise skip its check silently.
    int found = 0;
    for (int i = 0; i < version.stringCount; ++i) {
        const std::string key = version.strings[i].key;
        EXPECT_TRUE(IsValidUtf8(version.strings[i].value)) << key;
        if (key == "FileVersion") {
            EXPECT_EQ(version.strings[i].value, numbers(version.fileVersion));
            ++found;
        } else if (key == "ProductVersion") {
            EXPECT_EQ(version.strings[i].value, numbers(version.productVersion));
            ++found;
        }
    }
    EXPECT_EQ(found, 2);
    // The loop tied the strings to the numbers, so matching the numbers to the build here ties the
    // strings to it as well.
    EXPECT_EQ(dotted(version.fileVersion), VELMORA_PROJECT_VERSION);
    EXPECT_EQ(dotted(version.productVersion), VELMORA_PROJECT_VERSION);
}

}  // namespace
