// SPDX-License-Identifier: GPL-2.0-or-later
// Velmora's resources as the dialog framework takes them: the two dialog templates, the string
// table, the icon group and the version block, all in language 1041 (Japanese). The program
// hands this table to the framework at start, as a Windows module carries its resources.
#pragma once

#include "platform/ui/Resource.h"

const CResourceTable& VelmoraResources();
