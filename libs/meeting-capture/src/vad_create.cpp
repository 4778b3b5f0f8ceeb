// Kept apart from the segmenter so code that brings its own detector does not link the product's.
#include "vad.hpp"

namespace meeting_capture {

SegmentAccumulator SegmentAccumulator::create() { return SegmentAccumulator(make_default_detector()); }

}  // namespace meeting_capture
