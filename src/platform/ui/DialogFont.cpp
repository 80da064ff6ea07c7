// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/DialogFont.h"

#include <QFontMetrics>
#include <QString>
#include <QStringList>

#include "platform/ui/Styles.h"

namespace {

// Screen resolution the dialog fonts are sized for, dots per inch.
constexpr int DOTS_PER_INCH = 96;
constexpr WORD DEFAULT_POINT_SIZE = 9;
const char* const DEFAULT_TYPEFACE = "ＭＳ Ｐゴシック";

}  // namespace

void AfxMapDialogFonts() {
    static const bool mapped = [] {
        const QStringList gothic{QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")};
        QFont::insertSubstitutions(QStringLiteral("ＭＳ Ｐゴシック"), gothic);
        QFont::insertSubstitutions(QStringLiteral("MS PGothic"), gothic);
        return true;
    }();
    (void)mapped;
}

QFont AfxDialogFont(const DialogTemplate& dlgTemplate) {
    AfxMapDialogFonts();
    // DS_SETFONT without a typeface counts as no font at all: the template's size, weight and
    // italic are then ignored too.
    const bool ownFont = (dlgTemplate.style & DS_SETFONT) != 0 && dlgTemplate.typeface;
    const QString family = QString::fromUtf8(ownFont ? dlgTemplate.typeface : DEFAULT_TYPEFACE);
    const WORD points =
        ownFont && dlgTemplate.pointSize ? dlgTemplate.pointSize : DEFAULT_POINT_SIZE;

    QFont font(family);
    // 9 points give 9 * 96 / 72 = 12 pixels. A pixel size keeps the layout independent of the
    // screen's real resolution, which a point size would bring in.
    font.setPixelSize(MulDiv(points, DOTS_PER_INCH, 72));
    // Weight 0 leaves Qt's normal weight, and larger values are capped at 1000, the top of Qt's
    // scale.
    if (ownFont && dlgTemplate.weight != 0) {
        font.setWeight(
            static_cast<QFont::Weight>(dlgTemplate.weight > 1000 ? 1000 : dlgTemplate.weight));
    }
    font.setItalic(ownFont && dlgTemplate.italic != 0);
    return font;
}

DialogBaseUnits AfxDialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int advance = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The height leaves out the leading between lines. The font measured must be the one the
    // dialog uses, or controls sized from these units would not fit their texts.
    return AfxBaseUnitsFromMetrics(advance, metrics.ascent() + metrics.descent());
}
