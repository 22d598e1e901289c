/*
 * Compresses text to gzip in pieces that can be made separately and joined later, and inflates
 * gzip input under a size limit. A whole stream is header(), then the segments, then the bytes of
 * finish(), whose trailer covers the text of them all; Check adds up the segments' checksums and
 * lengths, in stream order. segment() and finish() reset the same zlib stream that open(), add()
 * and close() use, so either one discards a segment still open.
 */
#include "sync/wire/gzip_segments.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace gzip {

namespace {

// A table the exchanges keep changing is deflated again at every change: the
// fastest level (snapshot text still shrinks twenty to thirty times).
constexpr int kLevel = Z_BEST_SPEED;
// Output grows by this much at a time (a table's rows deflate to a few
// percent of their text, so sizing for the whole text would waste memory).
constexpr size_t kOutputStep = 64 * 1024;

void appendLittleEndian(std::string &to, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        to.push_back(char((value >> (8 * i)) & 0xFF));
}

} // namespace

struct Deflater::Stream
{
    // zlib's internal state points back at this struct, so it has to stay at one address. The
    // zeroed allocator fields select zlib's default allocator.
    z_stream z{};

    Stream()
    {
        // Raw deflate (negative window bits): the gzip framing is written here.
        if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~Stream() { deflateEnd(&z); }

    // Deflates text onto out; with flush Z_SYNC_FLUSH or Z_FINISH, until all
    // of it is out.
    void run(std::string &out, std::string_view text, int flush)
    {
        // Text goes in slices of at most 1 GiB (avail_in is 32 bits).
        std::string_view left = text;
        for (;;) {
            const size_t slice = std::min<size_t>(left.size(), 1u << 30);
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(left.data()));
            z.avail_in = uInt(slice);
            left.remove_prefix(slice);
            // Only the last slice gets the caller's flush: 2.5 GiB goes in as 1, 1 and 0.5 GiB,
            // the first two with Z_NO_FLUSH. Empty text still makes one pass, which is how close()
            // flushes without adding text.
            const int mode = left.empty() ? flush : Z_NO_FLUSH;
            for (;;) {
                const size_t used = out.size();
                out.resize(used + kOutputStep);
                z.next_out = reinterpret_cast<Bytef *>(out.data() + used);
                z.avail_out = uInt(kOutputStep);
                const int status = deflate(&z, mode);
                out.resize(out.size() - z.avail_out);
                if (status == Z_STREAM_ERROR)
                    throw std::runtime_error("deflate failed");
                // Room left over means zlib has nothing more pending; a completely filled step may
                // hide more output, so it takes another round. Finishing ends only at
                // Z_STREAM_END, once the final block is out.
                if (mode == Z_FINISH ? status == Z_STREAM_END
                                     : (z.avail_in == 0 && z.avail_out != 0))
                    break;
            }
            if (left.empty())
                return;
        }
    }
};

Deflater::Deflater()
    : m_stream(std::make_unique<Stream>())
{}

Deflater::~Deflater() = default;

Segment Deflater::segment(std::initializer_list<std::string_view> text)
{
    m_open = Segment();
    Segment segment;
    // Forgetting earlier input keeps back-references inside this segment, so it decodes the same
    // whatever precedes it in the joined stream.
    deflateReset(&m_stream->z);
    for (auto each = text.begin(); each != text.end(); ++each) {
        // The sync flush ends the segment on a byte boundary without marking a final block, so
        // more deflate data can follow it directly.
        const bool last = std::next(each) == text.end();
        m_stream->run(segment.bytes, *each, last ? Z_SYNC_FLUSH : Z_NO_FLUSH);
        segment.crc = uint32_t(
            crc32_z(segment.crc, reinterpret_cast<const Bytef *>(each->data()), each->size()));
        segment.length += each->size();
    }
    segment.bytes.shrink_to_fit();
    return segment;
}

void Deflater::open()
{
    deflateReset(&m_stream->z);
    m_open = Segment();
}

void Deflater::add(std::string_view text)
{
    // crc32_z returns its initial value for a null buffer, so an empty view without data would
    // wipe the checksum gathered so far.
    if (text.empty())
        return;
    m_stream->run(m_open.bytes, text, Z_NO_FLUSH);
    m_open.crc =
        uint32_t(crc32_z(m_open.crc, reinterpret_cast<const Bytef *>(text.data()), text.size()));
    m_open.length += text.size();
}

Segment Deflater::close()
{
    m_stream->run(m_open.bytes, std::string_view(), Z_SYNC_FLUSH);
    Segment segment = std::move(m_open);
    m_open = Segment();
    segment.bytes.shrink_to_fit();
    return segment;
}

std::string Deflater::finish(std::string_view text, uint32_t crc, uint64_t length)
{
    m_open = Segment();
    std::string out;
    deflateReset(&m_stream->z);
    m_stream->run(out, text, Z_FINISH);
    const uLong last = crc32_z(0, reinterpret_cast<const Bytef *>(text.data()), text.size());
    // Joins the two checksums as if all the text had been read in one go, without needing the
    // earlier text. With crc and length 0, as compress() passes them, the result is the checksum
    // of this text alone.
    crc = uint32_t(crc32_combine(crc, last, z_off_t(text.size())));
    length += text.size();
    appendLittleEndian(out, crc);
    appendLittleEndian(out, uint32_t(length & 0xFFFFFFFFu)); // the length modulo 2^32
    out.shrink_to_fit();
    return out;
}

struct Inflater::Stream
{
    z_stream z{};

    Stream()
    {
        // Window bits past 15 read the gzip framing.
        if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    ~Stream() { inflateEnd(&z); }
};

Inflater::Inflater()
    : m_stream(std::make_unique<Stream>())
{}

Inflater::~Inflater() = default;

Inflater::State Inflater::add(const char *data, size_t size, QByteArray &out, qint64 limit)
{
    // Broken and TooLarge are final, and bytes after a finished stream turn Done into Broken, so a
    // second gzip member is refused.
    if (m_state != State::More) {
        if (m_state == State::Done && size > 0)
            m_state = State::Broken;
        return m_state;
    }
    z_stream &z = m_stream->z;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = uInt(size);
    constexpr qsizetype kStep = 256 * 1024;
    while (m_state == State::More && (z.avail_in > 0 || z.avail_out == 0)) {
        if (out.size() >= limit) {
            m_state = State::TooLarge;
            break;
        }
        const qsizetype used = out.size();
        // The limit counts what out already held: at a limit of 300 KiB with 256 KiB held, this
        // step gets 44 KiB.
        const qsizetype room = std::min<qsizetype>(kStep, qsizetype(limit) - used);
        out.resize(used + room);
        z.next_out = reinterpret_cast<Bytef *>(out.data() + used);
        z.avail_out = uInt(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        out.resize(used + room - qsizetype(z.avail_out));
        // By the time inflate reports Z_STREAM_END it has checked the trailer's checksum and
        // length; a mismatch comes back as an error and ends in Broken.
        if (rc == Z_STREAM_END)
            m_state = z.avail_in > 0 ? State::Broken : State::Done;
        else if (rc != Z_OK && rc != Z_BUF_ERROR)
            m_state = State::Broken;
        else if (rc == Z_BUF_ERROR && z.avail_in == 0)
            break;
        if (m_state == State::More && z.avail_out > 0 && z.avail_in == 0)
            break;
    }
    return m_state;
}

QByteArray compress(std::string_view text)
{
    Deflater deflater;
    const std::string body = deflater.finish(text, 0, 0);
    QByteArray bytes(header().data(), qsizetype(header().size()));
    bytes.append(body.data(), qsizetype(body.size()));
    return bytes;
}

std::string_view header()
{
    // Magic, deflate, no flags, no time, no extra flags, operating system unknown.
    static constexpr char bytes[] = {'\x1f', '\x8b', '\x08', '\0', '\0',
                                     '\0',   '\0',   '\0',   '\0', '\xff'};
    return std::string_view(bytes, sizeof bytes);
}

void Check::add(const Segment &segment)
{
    // crc32_combine needs the length of the text being appended, not of its compressed bytes.
    m_crc = uint32_t(crc32_combine(m_crc, segment.crc, z_off_t(segment.length)));
    m_length += segment.length;
}

bool accepted(const QList<QByteArray> &acceptEncoding)
{
    for (const QByteArray &value : acceptEncoding) {
        for (const QByteArray &item : value.split(',')) {
            const QList<QByteArray> fields = item.split(';');
            if (fields.front().trimmed().compare("gzip", Qt::CaseInsensitive) != 0)
                continue;
            bool refused = false;
            for (qsizetype i = 1; i < fields.size(); ++i) {
                const QByteArray parameter = fields.at(i).trimmed();
                if (parameter.size() > 2 && (parameter.at(0) == 'q' || parameter.at(0) == 'Q') &&
                    parameter.at(1) == '=') {
                    bool ok = false;
                    const double q = parameter.mid(2).trimmed().toDouble(&ok);
                    // The negated comparison refuses NaN along with zero and unreadable weights:
                    // "gzip;q=0" is passed over, "gzip;q=0.5" accepted. A refused item does not
                    // end the search.
                    refused = !ok || !(q > 0.0);
                }
            }
            if (!refused)
                return true;
        }
    }
    return false;
}

} // namespace gzip
