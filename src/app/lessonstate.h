#pragma once

// Where a lesson of the selection stands: in no walk yet, waiting for one, on its way, or
// how the last walk that reached it ended.
enum class LessonState { None, Waiting, Downloading, Merging, Done, Skipped, Failed, GivenUp, Stopped };
