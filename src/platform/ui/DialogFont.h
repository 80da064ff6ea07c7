// SPDX-License-Identifier: GPL-2.0-or-later
// The dialog font of a template and its base units. Private to the framework (includes Qt).
#pragma once

#include <QFont>

#include "platform/ui/DialogUnits.h"
#include "platform/ui/Resource.h"

// Maps the Windows typefaces the templates name to installed fonts; done once.
void AfxMapDialogFonts();

// The template's font (DS_SETFONT) at its point size on a 96 dpi screen, or the platform's
// dialog font (9 points) without DS_SETFONT.
QFont AfxDialogFont(const DialogTemplate& dlgTemplate);

DialogBaseUnits AfxDialogBaseUnits(const QFont& font);
