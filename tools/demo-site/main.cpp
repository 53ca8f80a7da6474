// The demo course site: serves made-up catalogue pages, lesson pages, playlists and
// the segments in a media folder on 127.0.0.1, also as an HTTP proxy for the course-site host.
#include "demosite.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {
// Exit status 2 marks a bad command line, while failures at start-up return 1. Numbering starts at
// seg0, so the last file is one below the count.
int usage()
{
    std::fprintf(stderr,
                 "usage: orvanta-demo-site --media DIR [--port N] [--port-file FILE] [--segment-delay MS]\n"
                 "  --media DIR       folder holding seg0.ts .. seg%d.ts (tools/demo-site/make-media.sh)\n"
                 "  --port N          port on 127.0.0.1, 0 (the default) for any free one\n"
                 "  --port-file FILE  write the port there once the site accepts connections\n"
                 "  --segment-delay MS  answer every segment only after MS milliseconds (a slow network)\n",
                 DemoCatalogue::segment_files_needed() - 1);
    return 2;
}
} // namespace

int main(int argc, char *argv[])
{
    std::string media;
    std::string port_file;
    int port = 0;
    int segment_delay_ms = 0;
    // An option matches only if another argument follows it, so a trailing "--port" falls through
    // to usage(). The ++i consumes the value, and when an option is repeated the last one wins.
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--media") == 0 && has_value)
            media = argv[++i];
        else if (std::strcmp(argv[i], "--port") == 0 && has_value)
            port = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--port-file") == 0 && has_value)
            port_file = argv[++i];
        else if (std::strcmp(argv[i], "--segment-delay") == 0 && has_value)
            segment_delay_ms = std::atoi(argv[++i]);
        else
            return usage();
    }
    if (media.empty())
        return usage();
    // Checks the whole set before the port is taken, so a gap shows up here and not as a 404 in
    // the middle of a playlist. An empty file counts as missing.
    for (int k = 0; k < DemoCatalogue::segment_files_needed(); ++k) {
        struct stat info {};
        const std::string segment = media + "/seg" + std::to_string(k) + ".ts";
        if (stat(segment.c_str(), &info) != 0 || info.st_size == 0) {
            std::fprintf(stderr, "orvanta-demo-site: missing %s (run tools/demo-site/make-media.sh)\n",
                         segment.c_str());
            return 1;
        }
    }

    DemoSite site(COURSE_SITE_BASE, media);
    // Set before serve() starts, since the request handlers read the delay without a lock.
    site.set_segment_delay(segment_delay_ms);
    const int bound = site.bind(port);
    if (bound <= 0) {
        std::fprintf(stderr, "orvanta-demo-site: cannot bind 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("demo course site on http://127.0.0.1:%d, standing in for %s\n", bound, COURSE_SITE_BASE);
    std::printf("grades with lessons: %s\n", DemoCatalogue::summary().c_str());
    std::fflush(stdout);
    if (!port_file.empty()) {
        // Written whole under another name first, so a reader never sees half a number.
        const std::string part = port_file + ".part";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the .part file before the rename gives it its final name.
        std::ofstream(part) << bound << "\n";
        std::rename(part.c_str(), port_file.c_str());
    }
    // Blocks while the site runs, so the banner and the port file have to be written before this
    // call.
    site.serve();
    return 0;
}
