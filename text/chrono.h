// std::chrono for code built with GBK string literals (-fexec-charset=GBK). libstdc++'s <chrono>
// (GCC 12) spells the unit suffix of microseconds "\u00b5s", and µ has no code page 936 byte: the
// compiler stops with "converting UCN to execution character set". <condition_variable> brings
// in the clocks and durations without that part. Include this instead of <chrono>.
#pragma once

#include <condition_variable>
