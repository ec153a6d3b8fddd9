#pragma once
// How many threads every decoder of this process decodes on: OpenCV's capture
// (the middle frame, the scan's first frame and its capture paths, Corvath's
// pictures) and the direct reading of ffmpeg_frames.h alike. By default the
// processors online, as the capture has always taken them; a run given a count
// (vistrel --decoder-threads N) decodes on N, so that a collection can give
// each tape the cores it has for it.
//
// OpenCV 4.6's capture has no property for its decoder's threads: it sets the
// decoder's thread count from sysconf(_SC_NPROCESSORS_ONLN). decoder_threads.cpp
// therefore defines sysconf for the program: while a count is set it answers
// that one query with it, and it hands every other query, and that one while
// no count is set, to the C library. The same answer sizes OpenCV's own
// thread pool when the pool is made after the count is set, which in a
// collection is as it should be: those are the cores given per tape. The
// object is in every program that reads frames directly, since
// captureThreadCount is in it too. Code that means the machine's processors
// (util/usable_cores.h) asks get_nprocs, which the count leaves alone.
//
// The count is part of what a run's frames are made of: on another number of
// threads a decoder mends other pictures in a damaged file, and the frames at
// a file's end that come without a time stamp are as many as the threads.
// The run record states a count that was given.

// Sets the count; 0 (or less) goes back to the processors online. Set it
// before the first decoder opens.
void setDecoderThreads(int count);

// The count set, 0 when none is.
int decoderThreadsSet();

// The threads a decoder opened now decodes on: the count set, else the
// processors online (as the capture takes them).
int captureThreadCount();
