/*
 * Wraps libtiff and JBIG-KIT as pairs of functions that turn a bitmap into a byte vector and back.
 * libtiff works on a MemFile through callbacks that read, write and seek in a vector, while
 * JBIG-KIT hands its output to a callback and takes its input as one block. Each call sets up and
 * frees its own codec state, so only the encoded bytes link an encode to its decode.
 */
#include "peers.h"

#include <cstring>
extern "C" {
#include <jbig.h>
}
#include <stdexcept>
#include <tiffio.h>

namespace velm::bench {

namespace {

struct MemFile {
    std::vector<uint8_t> data;
    toff_t pos = 0;
};

tsize_t memRead(thandle_t h, tdata_t buf, tsize_t size) {
    auto* m = static_cast<MemFile*>(h);
    // Signed arithmetic, so a position past the end reads as end of file: with 100 bytes, 50 asked
    // for at 90 give 10, and at 120 the -20 becomes 0.
    const tsize_t n = std::min<tsize_t>(size, tsize_t(m->data.size()) - tsize_t(m->pos));
    if (n <= 0) return 0;
    std::memcpy(buf, m->data.data() + m->pos, size_t(n));
    m->pos += toff_t(n);
    return n;
}
tsize_t memWrite(thandle_t h, tdata_t buf, tsize_t size) {
    auto* m = static_cast<MemFile*>(h);
    // Grows only past the end, since libtiff also goes back to overwrite earlier bytes, such as
    // the directory offset in the header.
    if (m->pos + size_t(size) > m->data.size()) m->data.resize(m->pos + size_t(size));
    std::memcpy(m->data.data() + m->pos, buf, size_t(size));
    m->pos += toff_t(size);
    return size;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemFile*>(h);
    toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->data.size();
    m->pos = base + off;
    return m->pos;
}
// The MemFile belongs to the caller, who still needs its data after TIFFClose.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
// 0 means that no mapping is available, so libtiff reads through memRead.
int memMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) {}

void quiet(const char*, const char*, va_list) {}

}  // namespace

std::vector<uint8_t> g4Encode(const Bitmap& img) {
    TIFFSetWarningHandler(quiet);
    MemFile m;
    TIFF* tif = TIFFClientOpen("mem", "w", &m, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // The whole image is one strip, which is why g4Decode reads strip 0 alone.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, img.height);
    TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(img.bits.data()), tsize_t(img.bits.size()));
    // Closing writes the directory, so m.data is a full TIFF only after this.
    TIFFClose(tif);
    return m.data;
}

Bitmap g4Decode(const std::vector<uint8_t>& tiff) {
    MemFile m{tiff, 0};
    TIFF* tif = TIFFClientOpen("mem", "r", &m, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
    Bitmap img;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img.height);
    img.bits.resize(size_t(img.rowBytes()) * img.height);
    TIFFReadEncodedStrip(tif, 0, img.bits.data(), tsize_t(img.bits.size()));
    TIFFClose(tif);
    return img;
}

std::vector<uint8_t> jbigEncode(const Bitmap& img) {
    std::vector<uint8_t> out;
    jbg_enc_state s;
    unsigned char* planes[1] = {const_cast<uint8_t*>(img.bits.data())};
    jbg_enc_init(&s, img.width, img.height, 1, planes,
                 [](unsigned char* start, size_t len, void* file) {
                     auto* o = static_cast<std::vector<uint8_t>*>(file);
                     o->insert(o->end(), start, start + len);
                 },
                 &out);
    // No differential layers: the image is coded at its full resolution only.
    jbg_enc_layers(&s, 0);
    jbg_enc_out(&s);
    jbg_enc_free(&s);
    return out;
}

Bitmap jbigDecode(const std::vector<uint8_t>& bie) {
    jbg_dec_state s;
    jbg_dec_init(&s);
    size_t used = 0;
    // The whole stream goes in at once, so even a request for more data counts as a failure.
    const int r = jbg_dec_in(&s, const_cast<uint8_t*>(bie.data()), bie.size(), &used);
    if (r != JBG_EOK) throw std::runtime_error(std::string("jbig: ") + jbg_strerror(r));
    Bitmap img;
    img.width = uint32_t(jbg_dec_getwidth(&s));
    img.height = uint32_t(jbg_dec_getheight(&s));
    const uint8_t* p = jbg_dec_getimage(&s, 0);
    // The pixels belong to the decoder state and must be copied before it is freed.
    img.bits.assign(p, p + jbg_dec_getsize(&s));
    jbg_dec_free(&s);
    return img;
}

}  // namespace velm::bench
