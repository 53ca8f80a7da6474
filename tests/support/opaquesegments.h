#pragma once

#include "lessonmerge.h"

// The tests of a lesson's other steps serve segments of bytes that are no media
// (segment_bytes, MediaHost::any_body): the merge joins them as they are, and its check
// that joined bytes play as long as the playlist says, which such bytes never pass, is
// turned off for them. The tst_hls* suites test the merge on real media, check included.
inline void serve_opaque_segments()
{
    LessonMerge::set_joined_bytes_checked(false);
}
