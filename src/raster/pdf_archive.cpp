/*
 * Builds the XMP metadata packet of an archive PDF as one string, along with the text and date
 * conversions that go with it. xmpPacket gathers the properties of four namespaces through small
 * helpers that wrap a value in its element, and escapes each caller's value on the way in.
 * Escaping deals with markup only: control characters pass through it, so they have to be replaced
 * by archiveText beforehand.
 */
#include "pdf_archive.h"

#include <cstdint>

namespace velm::raster {

namespace {

// Works one character at a time, so the ampersand of an entity just written is not escaped again.
// Bytes of multi-byte UTF-8 characters match no case and pass unchanged.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string alt(const char* property, const std::string& text) {
    return "   <" + std::string(property) + "><rdf:Alt><rdf:li xml:lang=\"x-default\">" + escaped(text) +
           "</rdf:li></rdf:Alt></" + property + ">\n";
}

std::string simple(const char* property, const std::string& text) {
    return "   <" + std::string(property) + ">" + escaped(text) + "</" + property + ">\n";
}

std::string description(const char* ns, const std::string& body) {
    return "  <rdf:Description rdf:about=\"\" " + std::string(ns) + ">\n" + body + "  </rdf:Description>\n";
}

}  // namespace

std::string archiveText(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // Testing single bytes is enough in UTF-8, where bytes of multi-byte characters are all
        // 0x80 or above. The three bytes put in are U+FFFD.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) out += "\xEF\xBF\xBD";
        else out += char(c);
    }
    return out;
}

std::string xmpDate(const std::string& d) {
    const auto digits = [&](size_t at, size_t n) {
        if (d.size() < at + n) return false;
        for (size_t i = at; i < at + n; ++i)
            if (d[i] < '0' || d[i] > '9') return false;
        return true;
    };
    // Fourteen digits after the prefix guarantee 16 characters, which the substr calls below rely
    // on.
    if (d.compare(0, 2, "D:") != 0 || !digits(2, 14)) return {};
    std::string out = d.substr(2, 4) + "-" + d.substr(6, 2) + "-" + d.substr(8, 2) + "T" + d.substr(10, 2) + ":" +
                      d.substr(12, 2) + ":" + d.substr(14, 2);
    const std::string zone = d.substr(16);
    if (zone == "Z" || zone == "Z00'00'" || zone.empty()) return out + "Z";
    // D:20240102030405+01'00' has the zone +01'00' and gives 2024-01-02T03:04:05+01:00. An
    // apostrophe after the minutes may be there or not.
    if ((zone[0] == '+' || zone[0] == '-') && digits(17, 2) && zone.size() >= 6 && zone[3] == '\'' && digits(20, 2))
        return out + zone.substr(0, 3) + ":" + zone.substr(4, 2);
    return {};
}

std::string xmpPacket(const ArchiveFacts& f) {
    std::string dc = simple("dc:format", "application/pdf");
    if (!f.title.empty()) dc += alt("dc:title", f.title);
    if (!f.author.empty())
        dc += "   <dc:creator><rdf:Seq><rdf:li>" + escaped(f.author) + "</rdf:li></rdf:Seq></dc:creator>\n";
    if (!f.subject.empty()) dc += alt("dc:description", f.subject);
    std::string pdf = simple("pdf:Producer", f.producer);
    if (!f.keywords.empty()) pdf += simple("pdf:Keywords", f.keywords);
    const std::string xmp = simple("xmp:CreateDate", f.created) + simple("xmp:ModifyDate", f.modified) +
                            simple("xmp:MetadataDate", f.modified);
    const std::string id = simple("pdfaid:part", "2") + simple("pdfaid:conformance", std::string(1, f.conformance));
    // The three bytes in begin are U+FEFF in UTF-8, by which a scanner of raw bytes can tell the
    // packet's encoding.
    std::string packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
                         description("xmlns:dc=\"http://purl.org/dc/elements/1.1/\"", dc) +
                         description("xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"", pdf) +
                         description("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"", xmp) +
                         description("xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"", id) +
                         " </rdf:RDF>\n</x:xmpmeta>\n";
    // Room to grow in place: twenty lines of padding, as writers of XMP leave.
    for (int i = 0; i < 20; ++i) packet += std::string(99, ' ') + "\n";
    // The w marks the packet as writable, which the padding before it makes useful.
    return packet + "<?xpacket end=\"w\"?>";
}

}  // namespace velm::raster
