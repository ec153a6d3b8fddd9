#pragma once
// The modes of vistrel_batch, each returning the program's exit status:
// 0 when every tape of the collection ended ok, 1 when one did not (a failure,
// or a tape not run), 2 when none failed but another run was analysing a tape,
// 255 when the collection could not be run at all (a bad command line, a name
// shared by two videos, a missing engine), 128 + the signal (130, 143) when
// SIGINT or SIGTERM stopped it after it wrote its summary. The worker
// (--run-one) ends with 0 once it has dealt with its tape, whatever the
// outcome, and 1 when its run was killed or could not start, so that an
// engine's job log shows the jobs to retry.

#include <filesystem>

#include "batch/batch_options.h"

inline constexpr int COLLECTION_OK = 0;
inline constexpr int COLLECTION_NOT_ALL_OK = 1;
inline constexpr int COLLECTION_ANALYSED_ELSEWHERE = 2;
inline constexpr int COLLECTION_NOT_RUN = 255;

inline constexpr const char* SHARED_NAME_REPORT = "These videos cannot be analysed as one collection:";
inline constexpr const char* NOTHING_TO_DO = "Nothing to do: all ";

// self: this program's path (the jobs run it again with --run-one).
int runBatch(const BatchSettings& settings, const std::filesystem::path& self);
