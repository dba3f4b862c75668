// snapshot: the channel's picture as a JPEG or PNG file.
#include "ChannelPicture.h"
#include "CommandsInternal.h"

void cmdSnapshot(Session& s, const Words& args, Reply& r) {
    static const char* const kUsage = "snapshot [--channel N] FILE";
    Words rest;
    int ch = s.channel;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--channel") {
            if (i + 1 >= args.size()) {
                throw CommandError(std::string("snapshot: --channel needs a channel number; usage: ") +
                                   kUsage);
            }
            // Both ends of the range count, and a number outside it throws before any drawing. The
            // choice stays in the local ch, so the session's own channel is unchanged afterwards.
            ch = static_cast<int>(
                rangedArg("channel", args[++i], 1, static_cast<long long>(s.controllers.size())));
        } else {
            rest.push_back(args[i]);
        }
    }
    // The count is checked after the option is taken out, so FILE may stand before or after
    // --channel N.
    needArgs(rest, 1, 1, kUsage);
    const std::string& file = rest[0];
    // A name with an unknown ending is refused here, before a picture is rendered for it.
    if (!picsim::knownImageExtension(file)) {
        throw CommandError("snapshot: '" + file + "' names no picture file: end it in .jpg, .jpeg or .png");
    }
    // The clock is static, so all snapshots of one process take their frame from the same clock,
    // at the rate the channel's state gives.
    static FrameClock clock;
    const picsim::State state = channelPicture(s, ch);
    picsim::Renderer renderer;
    const picsim::Image& img =
        renderer.render(state, clock.frameAt(picsim::frameRate(state)), kPictureWidth, kPictureHeight);
    std::string error;
    if (!picsim::writeImage(img, file, error)) {
        throw CommandError("snapshot: " + error);
    }
    // The length test comes first because size() is unsigned: for a name under four characters,
    // size() - 4 would wrap. For "x.png" the comparison starts at offset 1.
    const bool png = file.size() >= 4 && (file.compare(file.size() - 4, 4, ".png") == 0 ||
                                          file.compare(file.size() - 4, 4, ".PNG") == 0);
    r.field("channel", ch);
    r.field("file", file);
    r.field("width", img.width);
    r.field("height", img.height);
    r.field("format", png ? "png" : "jpeg");
    r.line("snapshot of channel " + std::to_string(ch) + " written to " + file + " (" +
           std::to_string(img.width) + "x" + std::to_string(img.height) + (png ? " PNG)" : " JPEG)"));
}
