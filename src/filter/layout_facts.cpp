// The header layout's facts for files made at configure time (the MIME
// type's and file(1)'s magic): each as NAME=VALUE on a line, so that those
// files follow the one layout rather than restating it.
#include "header_layout.h"

#include <cstdio>

namespace {

using velm::header::HeaderLayout;

void field(const char* layout, const char* name, const HeaderLayout& l, velm::header::HeaderField f) {
    const auto place = l.fields[f];
    std::printf("%s_%s_OFFSET=%u\n", layout, name, unsigned(place.offset));
    std::printf("%s_%s_TYPE=%s\n", layout, name, place.width == 2 ? "uleshort" : "ulelong");
}

void layout(const char* name, const HeaderLayout& l) {
    std::printf("%s_MAGIC=%c%c%c%c\n", name, l.magic[0], l.magic[1], l.magic[2], l.magic[3]);
    field(name, "WIDTH", l, velm::header::FIELD_WIDTH);
    field(name, "HEIGHT", l, velm::header::FIELD_HEIGHT);
    field(name, "XRES", l, velm::header::FIELD_X_RESOLUTION);
    field(name, "YRES", l, velm::header::FIELD_Y_RESOLUTION);
}

}  // namespace

int main() {
    layout("SHORT", velm::header::SHORT_LAYOUT);
    layout("LONG", velm::header::LONG_LAYOUT);
    return 0;
}
