#pragma once
// The layout of a working folder and of a tape's folder in it: the names that
// every program writing or reading them (vistrel, vistrel_areas, vistrel_batch,
// vistrel_report) shares.
//
//   <working folder>/PreservationAudioVisualFile/<tape>.<extension>   the videos
//   <working folder>/temp/<tape>/                                     a tape's folder

inline constexpr const char* VIDEO_FOLDER = "PreservationAudioVisualFile";
inline constexpr const char* TEMP_FOLDER = "temp";

// In temp/: the collection's summary, its index page, and what vistrel_batch
// keeps for its engines.
inline constexpr const char* COLLECTION_SUMMARY_FILE = "collection.json";
inline constexpr const char* SUMMARY_CSV_FILE = "collection.csv";
inline constexpr const char* INDEX_PAGE_FILE = "index.html";
// One folder per collection command run through GNU parallel, named by its
// start time and process (<time>-<pid>), with its task list and job log.
inline constexpr const char* BATCH_FOLDER = "collection_parallel";
inline constexpr const char* SLURM_FOLDER = "collection_slurm";

// Inside a tape's folder.
inline constexpr const char* CORVATH_INPUT_FILE = "Corvath_IrregularityFileOutput1.json";
inline constexpr const char* OUTPUT_FILE_1 = "Vistrel_IrregularityFileOutput1.json";
inline constexpr const char* OUTPUT_FILE_2 = "Vistrel_IrregularityFileOutput2.json";
inline constexpr const char* IMAGES_FOLDER = "IrregularityImages";
inline constexpr const char* CORVATH_PICTURES_FOLDER = "fromCorvath/";
// The middle frame with the found areas outlined.
inline constexpr const char* AREAS_PICTURE_FILE = "tapeAreas.jpg";
// Held (flock) by the run that writes the folder.
inline constexpr const char* LOCK_FILE = ".vistrel.lock";
// A link at a tape's folder is refused (by vistrel and by a collection): others
// may write temp/, and a run writes and removes files in its folder.
inline constexpr const char* TAPE_FOLDER_LINK = "The tape's folder ";
inline constexpr const char* TAPE_FOLDER_LINK_END =
    " is a link; a run writes only into a real folder in temp/: remove the link and run again.";
inline constexpr const char* RUN_RECORD_FILE = "vistrel_run.json";
// The run's log (also the name of the log in the current folder, by default).
inline constexpr const char* LOG_FILE = "log.txt";
// The scan's measurements (vistrel --measurements).
inline constexpr const char* MEASUREMENTS_FILE = "vistrel_frames.csv";
// What vistrel_batch keeps of a run's console output, and the review page.
inline constexpr const char* CONSOLE_FILE = "vistrel_console.txt";
inline constexpr const char* REPORT_PAGE_FILE = "report.html";

// Outcome words of the run record, listed in the README. A run that ends with
// status 0 is "ok"; one that ends with 255 without having named its outcome is
// "failed".
inline constexpr const char* OUTCOME_OK = "ok";
inline constexpr const char* OUTCOME_CONFIGURATION_ERROR = "configuration-error";
inline constexpr const char* OUTCOME_INPUT_MISSING = "input-missing";
inline constexpr const char* OUTCOME_VIDEO_UNREADABLE = "video-unreadable";
// The video or Corvath's file is missing or may not be read by this user: the
// station's problem, not the tape's, so a collection tries the tape again.
inline constexpr const char* OUTCOME_INPUT_UNREADABLE = "input-unreadable";
inline constexpr const char* OUTCOME_AREAS_NOT_FOUND = "areas-not-found";
inline constexpr const char* OUTCOME_FRAME_SIZE_MISMATCH = "frame-size-mismatch";
inline constexpr const char* OUTCOME_READ_STOPPED_EARLY = "read-stopped-early";
inline constexpr const char* OUTCOME_OUTPUT_NOT_WRITTEN = "output-not-written";
inline constexpr const char* OUTCOME_LOCKED = "locked";
inline constexpr const char* OUTCOME_FAILED = "failed";
// The collection's word (in its summary and on its index) for a file of the
// video folder that it does not analyse.
inline constexpr const char* OUTCOME_NOT_ANALYSED = "not-analysed";
// The collection's word for a tape whose run a SIGINT or SIGTERM to the
// collection stopped, or kept from starting.
inline constexpr const char* OUTCOME_INTERRUPTED = "interrupted";
