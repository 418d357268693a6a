// The PNM formats (P1 to P6, several pictures to a file, each a page),
// read by hand: headers first, each checked against the bytes left.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "picture_formats.h"

namespace rasterout::host::picture {
namespace {


// A PNM file read a byte at a time through the stream's buffer, counting
// where it stands.
class PnmCursor {
public:
    // Reads `stream`, named `name` in messages.
    PnmCursor(FILE* stream, const std::string& name) : stream_(stream), name_(name) {}

    // Moves to `offset`.
    void Seek(int64_t offset)
    {
        SeekStream(stream_, offset, name_);
        at_ = offset;
    }

    // Where the next byte lies.
    int64_t At() const { return at_; }

    // The next byte without taking it, or EOF at the end.
    int Peek()
    {
        const int c = std::getc(stream_);
        if (c == EOF) {
            CheckRead();
            return EOF;
        }
        std::ungetc(c, stream_);
        return c;
    }

    // Takes the next byte, or EOF at the end.
    int Take()
    {
        const int c = std::getc(stream_);
        if (c == EOF) {
            CheckRead();
        } else {
            ++at_;
        }
        return c;
    }

    // Takes `size` bytes; false when the file ends first.
    bool Read(uint8_t* data, size_t size)
    {
        const size_t got = std::fread(data, 1, size, stream_);
        at_ += static_cast<int64_t>(got);
        if (got < size) CheckRead();
        return got == size;
    }

private:
    // Throws the error of a failed read (the end of the file is no error).
    void CheckRead() const
    {
        if (std::ferror(stream_) != 0) FileError(name_, ReadFailure(errno));
    }

    FILE* stream_;
    const std::string& name_;
    int64_t at_ = 0;
};

// One picture of a PNM file as its header gives it.
struct PnmPicture {
    int kind = 0;  // the digit of the magic number P1 .. P6
    int64_t width = 0;
    int64_t height = 0;
    int64_t maxValue = 1;
    int64_t data = 0;  // offset of the first sample

    // Samples a pixel has: 3 for P3 and P6, else 1.
    int Channels() const { return kind == 3 || kind == 6 ? 3 : 1; }
    // True for the binary kinds P4 to P6.
    bool Binary() const { return kind >= 4; }
    // Bytes a binary picture's samples take.
    int64_t BinaryBytes() const
    {
        if (kind == 4) return (width + 7) / 8 * height;
        return width * height * Channels() * (maxValue > 255 ? 2 : 1);
    }
};

// A PNM file: one page per picture, pictures one after another.
class PnmFile final : public PictureFile {
public:
    // Reads from `stream`, `fileSize` bytes long.
    PnmFile(InputStream stream, std::string name, int64_t fileSize, int64_t maxPixels)
        : stream_(std::move(stream)), name_(std::move(name)), fileSize_(fileSize), maxPixels_(maxPixels),
          cursor_(stream_.get(), name_)
    {
    }

    std::vector<PageSize> PageSizes() override;
    bool NextPage(Image* image) override;

private:
    // Throws the error of a malformed picture, with where the cursor stands.
    [[noreturn]] void Fail(size_t page, const std::string& why) const
    {
        PageError(name_, page, why + " (at byte " + std::to_string(cursor_.At()) + ")");
    }

    // Skips white space and comments.
    void SkipSpace();
    // Reads a decimal header number or ASCII sample.
    int64_t Number(size_t page, const char* what);
    // Reads a header from its magic number through the byte before the samples.
    PnmPicture ReadHeader(size_t page);
    // Reads one sample of an ASCII picture: a bit of P1 (1 for black) or a number.
    int64_t AsciiSample(size_t page, int kind);
    // Decodes the samples of `picture`, page `page`.
    void DecodePage(size_t page, const PnmPicture& picture, Image* image);

    InputStream stream_;
    std::string name_;
    int64_t fileSize_;
    int64_t maxPixels_;
    PnmCursor cursor_;
    std::vector<PnmPicture> pictures_;
    std::vector<PageSize> sizes_;
    bool sized_ = false;
    size_t next_ = 0;
};

void PnmFile::SkipSpace()
{
    for (int c = cursor_.Peek(); c != EOF; c = cursor_.Peek()) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') c = cursor_.Take();
        } else if (std::isspace(c) != 0) {
            cursor_.Take();
        } else {
            break;
        }
    }
}

int64_t PnmFile::Number(size_t page, const char* what)
{
    SkipSpace();
    int c = cursor_.Peek();
    if (c == EOF || std::isdigit(c) == 0) Fail(page, std::string("expected ") + what);
    int64_t value = 0;
    for (; c != EOF && std::isdigit(c) != 0; c = cursor_.Peek()) {
        value = value * 10 + (c - '0');
        if (value > (int64_t{1} << 31)) Fail(page, std::string(what) + " out of range");
        cursor_.Take();
    }
    return value;
}

PnmPicture PnmFile::ReadHeader(size_t page)
{
    PnmPicture picture;
    const int first = cursor_.Take();
    const int second = cursor_.Take();
    if (first != 'P' || second < '1' || second > '6') Fail(page, "expected a PNM magic number P1 to P6");
    picture.kind = second - '0';
    picture.width = Number(page, "width");
    picture.height = Number(page, "height");
    const bool bitmap = picture.kind == 1 || picture.kind == 4;
    picture.maxValue = bitmap ? 1 : Number(page, "maximum value");
    if (picture.maxValue < 1 || picture.maxValue > 65535) {
        Fail(page, "maximum value " + std::to_string(picture.maxValue) + " outside 1..65535");
    }
    CheckPageSize(name_, page, picture.width, picture.height, maxPixels_);
    if (picture.Binary()) {
        const int c = cursor_.Take();
        if (c == EOF || std::isspace(c) == 0) Fail(page, "expected one white space byte after the header");
    }
    picture.data = cursor_.At();
    return picture;
}

int64_t PnmFile::AsciiSample(size_t page, int kind)
{
    if (kind != 1) return Number(page, "a sample");
    SkipSpace();
    const int c = cursor_.Take();
    if (c != '0' && c != '1') Fail(page, "expected a bit 0 or 1");
    return c == '1' ? 1 : 0;
}

std::vector<PageSize> PnmFile::PageSizes()
{
    if (sized_) return sizes_;
    cursor_.Seek(0);
    do {
        const size_t page = pictures_.size() + 1;
        const PnmPicture picture = ReadHeader(page);
        // A binary sample takes its bytes and an ASCII sample one byte at
        // least: a header that claims more than the file holds is refused
        // before anything is decoded.
        const int64_t left = fileSize_ - cursor_.At();
        const int64_t needed = picture.Binary() ? picture.BinaryBytes() : picture.width * picture.height * picture.Channels();
        if (needed > left) {
            Fail(page, "the samples end early: the picture needs " + std::to_string(needed) + (picture.Binary() ? "" : " or more") +
                           " bytes, the file has " + std::to_string(left) + " left");
        }
        if (picture.Binary()) {
            cursor_.Seek(cursor_.At() + needed);
        } else {
            for (int64_t i = 0; i < needed; ++i) AsciiSample(page, picture.kind);
        }
        pictures_.push_back(picture);
        sizes_.push_back({static_cast<int32_t>(picture.width), static_cast<int32_t>(picture.height)});
        SkipSpace();
    } while (cursor_.Peek() != EOF);
    sized_ = true;
    return sizes_;
}

bool PnmFile::NextPage(Image* image)
{
    if (!sized_) PageSizes();
    if (next_ >= pictures_.size()) return false;
    const size_t page = next_ + 1;
    DecodePage(page, pictures_[next_++], image);
    return true;
}

void PnmFile::DecodePage(size_t page, const PnmPicture& picture, Image* image)
{
    cursor_.Seek(picture.data);
    StartImage(image, picture.width, picture.height, picture.Channels());
    std::vector<uint16_t>& samples = image->samples;
    const int64_t maxValue = picture.maxValue;
    const auto scale = [maxValue](int64_t value) {
        return static_cast<uint16_t>((std::min(value, maxValue) * 65535 + maxValue / 2) / maxValue);
    };
    const int64_t count = picture.width * picture.height * picture.Channels();
    if (!picture.Binary()) {
        for (int64_t i = 0; i < count; ++i) {
            const int64_t value = AsciiSample(page, picture.kind);
            samples.push_back(picture.kind == 1 ? (value != 0 ? 0 : 65535) : scale(value));
        }
        return;
    }
    const size_t rowBytes = static_cast<size_t>(picture.BinaryBytes() / picture.height);
    std::vector<uint8_t> row(rowBytes);
    for (int64_t y = 0; y < picture.height; ++y) {
        if (!cursor_.Read(row.data(), rowBytes)) Fail(page, "the samples end early");
        if (picture.kind == 4) {
            for (int64_t x = 0; x < picture.width; ++x) {
                samples.push_back(((row[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1) != 0 ? 0 : 65535);
            }
        } else if (maxValue > 255) {
            for (size_t i = 0; i < rowBytes; i += 2) samples.push_back(scale(row[i] << 8 | row[i + 1]));
        } else {
            for (uint8_t value : row) samples.push_back(scale(value));
        }
    }
}

}  // namespace

std::unique_ptr<PictureFile> OpenPnm(InputStream stream, std::string name, int64_t fileSize, int64_t maxPixels)
{
    return std::make_unique<PnmFile>(std::move(stream), std::move(name), fileSize, maxPixels);
}

}  // namespace rasterout::host::picture
