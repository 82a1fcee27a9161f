#include "textui/toolkit.h"

namespace textui {

Toolkit& toolkit() {
    static Toolkit* const tk = new Toolkit();  // never freed, see toolkit.h
    return *tk;
}

}  // namespace textui
