#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

// A gzip body made of segments deflated apart: each segment is raw deflate that
// ends on a byte boundary without a last block (a sync flush), so segments
// deflated once and kept (a snapshot table's rows) can follow segments deflated
// for one answer alone (its members) in any order, and the body costs no
// deflating of the kept text again. The checksum of the whole is combined
// from the segments' own.
namespace gzip {

// One run of text deflated on its own.
struct Segment
{
    std::string bytes;   // raw deflate, ending with an empty stored block
    uint32_t crc = 0;    // crc32 of the text
    uint64_t length = 0; // of the text
};

// Deflates text into segments, one stream reused from segment to segment.
class Deflater
{
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // The texts, one after the other, as one segment (not the last of a body).
    Segment segment(std::initializer_list<std::string_view> text);
    // The last text of a body, ending the deflate stream, then the gzip
    // trailer for a body whose text so far checks to crc and counts length.
    std::string finish(std::string_view text, uint32_t crc, uint64_t length);

    // A segment whose text comes in runs: open() starts it, add() deflates
    // each run as it comes (the caller may let the run go at once: the
    // segment grows by its deflated size alone), close() ends it as
    // segment() ends one. Another segment started meanwhile drops it.
    void open();
    void add(std::string_view text);
    Segment close();

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    Segment m_open;
};

// The gzip header every body begins with (no name, time or flags).
std::string_view header();

// The running check of a body: its segments' checksums and lengths joined in order.
class Check
{
public:
    void add(const Segment &segment);
    uint32_t crc() const { return m_crc; }
    uint64_t length() const { return m_length; }

private:
    uint32_t m_crc = 0;
    uint64_t m_length = 0;
};

// A gzip body inflated as its bytes arrive, into a bounded output.
class Inflater
{
public:
    enum class State { More, Done, Broken, TooLarge };

    Inflater();
    ~Inflater();
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Inflates the next bytes of the body onto out, which may not grow past
    // limit bytes. Once Done, Broken or TooLarge, further bytes change
    // nothing (bytes after the end of the stream break it).
    State add(const char *data, size_t size, QByteArray &out, qint64 limit);
    State state() const { return m_state; }

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    State m_state = State::More;
};

// The whole text as one gzip body.
QByteArray compress(std::string_view text);

// Whether Accept-Encoding header values take gzip ("gzip", without q=0).
bool accepted(const QList<QByteArray> &acceptEncoding);

} // namespace gzip
