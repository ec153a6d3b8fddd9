#pragma once
// Whether a frame read in turn is the frame that a seek to its index would give.
//
// The video library's seek (CAP_PROP_POS_FRAMES = n, then a read) goes to the
// key frame before n, takes the number of the first frame decoded there from
// its time stamp (round(fps * seconds from the stream start), less the number
// of the video's first frame), counts forward frame by frame from it, and gives
// the frame counted as n. When every frame up to n carries the time stamp of
// its own index, whichever key frame the seek starts from is numbered with its
// index, and the seek gives the n-th frame read in turn. Frames without a time
// stamp (the decoder's last frames of mp4 and mov files) are only ever counted,
// never numbered, so they do not break this.

// What the frames read so far tell; one per reading of a video from its start.
struct FrameLanding {
    double fps = 0;             // the rate the library reports (CAP_PROP_FPS)
    int frameCount = 0;         // the count it reports (CAP_PROP_FRAME_COUNT); a seek goes no further
    long long firstNumber = 0;  // time-stamp number of frame 0
    int landingUpTo = -1;       // frames 0..landingUpTo are where a seek to their index lands
    bool broken = false;        // a frame's time stamp did not match its index
};

// A landing for a video whose capture reports fps and frameCount; nothing read yet.
FrameLanding startFrameLanding(double fps, int frameCount);

// Takes frame `index` (0, 1, 2, ... in turn) read with the capture reporting
// positionMs (CAP_PROP_POS_MSEC) right after.
void noteFrameRead(FrameLanding& landing, int index, double positionMs);

// True when a seek to index gives the frame read in turn at index.
bool seekLandsOnFrameRead(const FrameLanding& landing, int index);
