// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/String.h"

#include "platform/ui/Resource.h"

// Replaces the text from the resource table; an entry with null text still gives TRUE.
BOOL CString::LoadString(UINT id) {
    const StringResource* resource = AfxFindString(id);
    m_text = resource && resource->text ? resource->text : "";
    return resource ? TRUE : FALSE;
}
