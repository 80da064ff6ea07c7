// SPDX-License-Identifier: GPL-2.0-or-later
#include <QImage>
#include <QWidget>

#include "UiFixture.h"
#include "platform/ui/DialogWindow.h"
#include "platform/ui/IconDecoder.h"

namespace {

// Follows an icon from the bytes of an ICO file to the screen. The first test loads the test
// resource and compares single pixels of both its images; the second feeds the decoder shortened
// and altered copies of the same bytes; the third sets the icon on a dialog and grabs what the
// icon control paints.
class Icons : public UiTest {};

TEST_F(Icons, LoadIconDecodesBothImagesWithTheirMasks) {
    HICON icon = AfxLoadIcon(IDI_TEST);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(AfxLoadIcon(IDI_TEST), icon) << "decoded once";
    ASSERT_EQ(icon->big.size(), QSize(32, 32));
    ASSERT_EQ(icon->small.size(), QSize(16, 16));
    // Red and blue are both checked, so exchanged colour channels can't pass. Where the mask makes
    // a pixel transparent, only its alpha is compared.
    EXPECT_EQ(icon->big.pixel(0, 0), qRgba(0xFF, 0, 0, 0xFF));
    EXPECT_EQ(icon->big.pixel(1, 1), qRgba(0xFF, 0, 0, 0xFF));
    EXPECT_EQ(icon->big.pixel(2, 0), qRgba(0, 0, 0xFF, 0xFF));
    EXPECT_EQ(icon->big.pixel(31, 30), qRgba(0, 0, 0xFF, 0xFF));
    EXPECT_EQ(qAlpha(icon->big.pixel(31, 31)), 0);
    EXPECT_EQ(qAlpha(icon->small.pixel(0, 0)), 0);
    EXPECT_EQ(icon->small.pixel(1, 0), qRgba(0, 0xFF, 0, 0xFF));
    EXPECT_EQ(AfxLoadIcon(IDI_TEST + 1), nullptr);
}

TEST(IconDecoderTest, SkipsWhatDoesNotFitTheFile) {
    const std::vector<unsigned char>& bytes = TestIconBytes();
    struct Case {
        const char* name;
        // How many of the file's bytes the decoder is told about; the buffer itself stays whole.
        size_t size;
        size_t images;
    };
    const Case cases[] = {
        {"whole file", bytes.size(), 2},
        {"second image cut short", bytes.size() - 1, 1},
        {"directory only", 6 + 2 * 16, 0},
        {"header only", 6, 0},
        {"empty", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AfxDecodeIco(bytes.data(), c.size).size(), c.images) << c.name;
    }
    std::vector<unsigned char> wrongType = bytes;
    wrongType[2] = 2;  // a cursor file
    EXPECT_TRUE(AfxDecodeIco(wrongType.data(), wrongType.size()).empty());
}

TEST_F(Icons, SetIconReturnsThePreviousIconAndAnIconStaticShowsItAtItsOwnSize) {
    ScriptedDlg dialog;
    RunModal(dialog, [&] {
        HICON icon = AfxLoadIcon(IDI_TEST);
        EXPECT_EQ(dialog.SetIcon(icon, TRUE), nullptr);
        // The large and the small icon are separate slots: this one is still empty although the
        // large one was just set.
        EXPECT_EQ(dialog.SetIcon(icon, FALSE), nullptr);
        EXPECT_EQ(dialog.SetIcon(nullptr, TRUE), icon);
        // Only the large icon was taken away; the small one still gives the window an icon.
        EXPECT_FALSE(dialog.GetSafeHwnd()->widget->windowIcon().isNull());

        // The id -1 does not single out the icon, so the loop goes by the kind of control.
        HWND iconStatic = AfxFindControl(dialog.GetSafeHwnd(), -1);
        for (const auto& control : dialog.GetSafeHwnd()->controls) {
            if (control->kind == WindowKind::Icon) {
                iconStatic = control.get();
            }
        }
        ASSERT_EQ(iconStatic->kind, WindowKind::Icon);
        EXPECT_EQ(iconStatic->widget->size(), QSize(32, 32));
        std::vector<BYTE> bgr;
        int width = 0, height = 0;
        ASSERT_TRUE(UiTestGrab(iconStatic->wnd, bgr, width, height));
        EXPECT_EQ(width, 32);
        // The grabbed bytes run blue, green, red: this is the red of the large image's pixel (0,
        // 0).
        EXPECT_EQ((std::vector<BYTE>{bgr[0], bgr[1], bgr[2]}), (std::vector<BYTE>{0, 0, 0xFF}));
        dialog.EndDialog(IDOK);
    });
}

}  // namespace
