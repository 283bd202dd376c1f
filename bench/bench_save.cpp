// What a page's save costs beside the floor of the same durability, in the same run: write,
// fdatasync and rename of the same bytes. The save is the studio's whole save of a record, from
// the buffer's samples to the flushed, named file, encoding included: 100 MB of samples saved
// as "raw", and a one-minute record (16 kHz mono 16-bit) saved as "wav", each once as a new file
// and once over the file the last save left. The floor's bytes are encoded beforehand, outside
// its time. Run on a disk (the temporary folder must not be a tmpfs), so the flushes are real.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "bench_reporter.h"
#include "bench_speech.h"
#include "core/audio/audio_buffer.h"
#include "core/foundation/binary.h"
#include "core/foundation/settings.h"
#include "core/studio/studio.h"
#include "framework/module_path.h"

namespace {

using vocle::audio::studio;

// One record for each save: its slot, its length, its format and the label of its figures.
struct record_case {
  std::uint64_t slot;
  std::size_t samples;
  const char* format;
  const char* label;
};
const record_case big_raw = {0, 50u * 1000 * 1000, "raw", "100 MB \"raw\""};
const record_case minute_wav = {1, 16000 * 60, "wav", "one-minute \"wav\""};

// The studio with its two records filled, in a scratch folder on the temporary folder's disk.
struct rig {
  bench::scratch_dir dir;
  std::unique_ptr<studio> s;

  rig() {
    std::ofstream(dir.file("vocle.conf"))
        << "[log]\nlogconfig=false\nlogdevice=false\n[audio]\nsample_rate=16000\n";
    std::ofstream(dir.file("lang.conf")) << "[en_US]\n";
    FB::setModulePath(dir.file("libnpvocle.so"));
    vocle::settings::reset();
    s.reset(new studio());
    for (const record_case* c : {&big_raw, &minute_wav}) {
      const studio::buffer_ptr buffer = s->get_buffer(c->slot);
      boost::mutex::scoped_lock lock(buffer->m_mutex);
      // Appended in stream blocks, as a recording appends them.
      std::vector<std::int16_t> block(1024);
      for (std::size_t done = 0; done < c->samples;) {
        const std::size_t count = std::min(block.size(), c->samples - done);
        for (std::size_t i = 0; i < count; ++i) {
          block[i] = static_cast<std::int16_t>((done + i) * 7);
        }
        buffer->append(block.data(), count);
        done += count;
      }
    }
  }
};

rig& the_rig() {
  static rig r;
  return r;
}

// Where each run saves: a new file (the last run's removed, outside the time) or over the file
// the last run left.
enum mode { new_file = 0, over_file = 1 };

void remove_outside_time(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  ::unlink(path.c_str());
  state.ResumeTiming();
}

// The page's save: what the save worker does with the buffer, the path and the format.
void page_save(benchmark::State& state, const record_case& c, mode where) {
  const studio::buffer_ptr buffer = the_rig().s->get_buffer(c.slot);
  const std::string path = the_rig().dir.file(std::string("save.") + c.format);
  ::unlink(path.c_str());
  for (auto _ : state) {
    if (where == new_file) {
      remove_outside_time(state, path);
    }
    std::string detail;
    if (!the_rig().s->save_one_record(buffer, path, c.format, detail)) {
      state.SkipWithError("the save failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * c.samples));
}

// The floor: the same bytes written to a new file, flushed, and renamed to the path.
void plain_save(benchmark::State& state, const record_case& c, mode where) {
  const boost::shared_ptr<vocle::binary> bytes =
      the_rig().s->encode_record(the_rig().s->get_buffer(c.slot), c.format);
  const std::string path = the_rig().dir.file(std::string("plain.") + c.format);
  const std::string temp = path + ".tmp";
  ::unlink(path.c_str());
  for (auto _ : state) {
    if (where == new_file) {
      remove_outside_time(state, path);
    }
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const char* p = bytes->begin();
    std::size_t left = bytes->size();
    while (fd >= 0 && left) {
      const ssize_t n = ::write(fd, p, left);
      if (n <= 0) {
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    const bool flushed = fd >= 0 && ::fdatasync(fd) == 0;
    if (fd >= 0) {
      ::close(fd);
    }
    if (left || !flushed || ::rename(temp.c_str(), path.c_str()) != 0) {
      state.SkipWithError("the plain write failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * c.samples));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  the_rig();  // the records are filled before any run
  // Each save beside its floor, as a new file and over a file, under names of their own.
  const char* const modes[] = {"new file", "over a file"};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const record_case* c : {&big_raw, &minute_wav}) {
    for (mode where : {new_file, over_file}) {
      const std::string name = std::string(c->label) + ", " + modes[where];
      pairs.emplace_back("save " + name, "plain " + name);
      for (int floor = 0; floor < 2; ++floor) {
        auto* b = benchmark::RegisterBenchmark(
            (floor ? pairs.back().second : pairs.back().first).c_str(),
            [c, where, floor](benchmark::State& state) {
              floor ? plain_save(state, *c, where) : page_save(state, *c, where);
            });
        b->Unit(benchmark::kMillisecond);
        if (c == &big_raw) {
          b->MinTime(3.0);
        }
      }
    }
  }
  bench::keeping_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& s = reporter.seconds;
  std::printf("\nA page's save beside write + fdatasync + rename of the same bytes, in %s\n",
              the_rig().dir.path.string().c_str());
  for (const auto& pair : pairs) {
    if (s.count(pair.first) && s.count(pair.second)) {
      std::printf("%s: %.1f ms, %s: %.1f ms, ratio %.2fx (target: at most 1.5x)\n",
                  pair.first.c_str(), s.at(pair.first) * 1e3, pair.second.c_str(),
                  s.at(pair.second) * 1e3, s.at(pair.first) / s.at(pair.second));
    }
  }
  return 0;
}
