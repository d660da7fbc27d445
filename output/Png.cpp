#include "output/Png.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace telmora {

namespace {

struct Sink {
    Output& output;
    bool fine = true;
};

void writeTo(void* context, void* data, int size)
{
    auto* sink = static_cast<Sink*>(context);
    if (sink->fine && size > 0)
        sink->fine = sink->output.write(data, static_cast<std::size_t>(size));
}

}  // namespace

bool writePng(Output& output, const std::uint8_t* grays, int width, int height)
{
    Sink sink{output};
    // The encoder works in memory and hands over the whole file at the end.
    if (!stbi_write_png_to_func(writeTo, &sink, width, height, 1, grays, width)) {
        if (sink.fine)
            output.fail(0, "the picture could not be encoded");
        return false;
    }
    return sink.fine;
}

}  // namespace telmora
