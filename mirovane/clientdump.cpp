// The client's dumps of a published image: the filebase description that
// mkfilebase reads, or JSON of the image's own fields. Every walk goes
// through the bounded walk of clientview.
#include "client.h"

#include "clientview.h"

#include <cassert>
#include <vector>

namespace {

// A blob as a quoted string: printable ASCII as it is, '"' and '\' behind a
// backslash, any other byte escaped (\xHH in text, \u00HH in JSON), so that
// every byte stays visible and the text reads back unchanged.
void putquoted(FILE *out, const unsigned char *s, uint32_t n, int json)
{
    fputc('"', out);
    for (uint32_t i = 0; i < n; i++) {
        unsigned ch = s[i];
        if (ch == '"' || ch == '\\')
            fprintf(out, "\\%c", ch);
        else if (ch >= 0x20 && ch < 0x7f)
            fputc((int)ch, out);
        else
            fprintf(out, json ? "\\u%04x" : "\\x%02x", ch);
    }
    fputc('"', out);
}

// The blobs of one record: JSON as an array (null for none), text as
// "blobN" lines for the blobs that are there.
void putblobs(FILE *out, const imageview *v, const std::vector<imageitem> &items, const uint32_t *b, int n, int json,
              const char *indent)
{
    for (int k = 0; k < n; k++) {
        bool there = b[k] != 0 && inside(v, b[k], 1);
        uint32_t len = there ? bloblen(v, items, b[k]) : 0;
        const unsigned char *s = (const unsigned char *)addr(b[k]);
        if (json) {
            fputs(k ? "," : "", out);
            if (there)
                putquoted(out, s, len, 1);
            else
                fputs("null", out);
        } else if (there) {
            fprintf(out, "%sblob%d ", indent, k + 1);
            putquoted(out, s, len, 0);
            fputc('\n', out);
        } else if (b[k] != 0) {
            fprintf(out, "%s# blob%d 0x%08x outside the object\n", indent, k + 1, b[k]);
        }
    }
}

void dumpfile(FILE *out, const imageview *v, const std::vector<imageitem> &items, const filenode *f, long i, int json)
{
    uint32_t b[3];
    fileblobs(f, b);
    if (json) {
        fprintf(out, "%s{\"value1\":%u,\"value2\":%u,\"value3\":%u,\"flags\":%u,\"blobs\":[", i > 1 ? "," : "",
                f->value1, f->value2, f->value3, f->flags);
        putblobs(out, v, items, b, 3, 1, "");
        fputs("]}", out);
    } else {
        fprintf(out, "  file value1=%u value2=%u value3=%u flags=0x%02x\n", f->value1, f->value2, f->value3,
                datfileflags(f->flags));
        putblobs(out, v, items, b, 3, 0, "    ");
    }
}

// One area and its files; 0 if a file pointer leaves the object.
int dumparea(FILE *out, const imageview *v, const std::vector<imageitem> &items, const arearecord *a, unsigned n,
             int json)
{
    uint32_t b[9];
    areablobs(a, b);
    if (json) {
        fprintf(out, "%s{\"word1\":%u,\"word2\":%u,\"filecount\":%d,\"flagword\":%u,\"flags\":%u,\"blobs\":[",
                n > 1 ? "," : "", a->word1, a->word2, a->filecount, a->flagword, a->flags);
        putblobs(out, v, items, b, 9, 1, "");
        fputs("],\"files\":[", out);
    } else {
        fprintf(out, "area word1=%u word2=%u flags=0x%02x\n", a->word1, a->word2, datareaflags(a->flags, a->flagword));
        putblobs(out, v, items, b, 9, 0, "  ");
    }
    listwalk files = filewalk(v, a);
    while (const filenode *f = nextnode(&files))
        dumpfile(out, v, items, f, (long)files.taken, json);
    if (json)
        fputs("]}", out);
    return files.stop == WALKBROKEN ? 0 : 1;
}

}   // namespace

int clientdump(const imageclient *c, FILE *out, int json)
{
    assert(c != nullptr && c->hdr != nullptr && out != nullptr);
    imageview v = viewofimage(c->obj.base, c->obj.size, c->hdr);
    std::vector<imageitem> items = collectitems(&v);
    const imageheader *h = c->hdr;
    if (json)
        fprintf(out, "{\"areacount\":%u,\"nodecount\":%u,\"areas\":[", h->areacount, h->nodecount);
    else
        fprintf(out, "# areacount %u nodecount %u\nversion 8\n", h->areacount, h->nodecount);
    int whole = 1;
    listwalk areas = areawalk(&v);
    while (const arearecord *a = nextarea(&areas))
        whole &= dumparea(out, &v, items, a, areas.taken, json);
    if (areas.stop == WALKBROKEN)
        whole = 0;
    if (json)
        fputs("]}\n", out);
    return whole;
}
