// What a page's save costs beside the floor of the same durability, in the same run: write,
// fdatasync and rename of the same bytes. The save is the studio's whole save of a record, from
// the buffer's samples to the flushed, named file, encoding included: 100 MB of samples saved
// as "raw", and a one-minute record (16 kHz mono 16-bit) saved as "wav", each once as a new file
// and once over the file the last save left. The floor's bytes are encoded beforehand, outside
// its time. Run on a disk (the temporary folder must not be a tmpfs), so the flushes are real.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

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

// The page's save: what the save worker does with the buffer, the path and the format.
bool page_save(const studio::buffer_ptr& buffer, const std::string& path, const char* format) {
  std::string detail;
  return the_rig().s->save_one_record(buffer, path, format, detail);
}

// The floor: the same bytes written to a new file, flushed, and renamed to the path.
bool plain_save(const vocle::binary& bytes, const std::string& path) {
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const char* p = bytes.begin();
  std::size_t left = bytes.size();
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
  return !left && flushed && ::rename(temp.c_str(), path.c_str()) == 0;
}

// The times of each save and of its floor, run by run, by the pair's name.
struct times {
  std::vector<double> save, plain;
};
std::map<std::string, times>& measured() {
  static std::map<std::string, times> m;
  return m;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A save and its floor in turns, each run timed alone, the order swapped every run: both meet
// the same disk, whatever else the machine is writing meanwhile. A run's time is the two
// together.
void save_beside_floor(benchmark::State& state, const record_case& c, mode where,
                       const std::string& name) {
  const studio::buffer_ptr buffer = the_rig().s->get_buffer(c.slot);
  // The floor's bytes, encoded outside its time.
  const boost::shared_ptr<vocle::binary> bytes = the_rig().s->encode_record(buffer, c.format);
  const std::string saved = the_rig().dir.file(std::string("save.") + c.format);
  const std::string plain = the_rig().dir.file(std::string("plain.") + c.format);
  times& t = measured()[name];
  t = times();
  bool save_first = true;
  for (auto _ : state) {
    if (where == new_file) {
      ::unlink(saved.c_str());
      ::unlink(plain.c_str());
    }
    double save_time = 0, plain_time = 0;
    bool ok = true;
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = std::chrono::steady_clock::now();
      if ((turn == 0) == save_first) {
        ok = page_save(buffer, saved, c.format) && ok;
        save_time = seconds_since(start);
      } else {
        ok = plain_save(*bytes, plain) && ok;
        plain_time = seconds_since(start);
      }
    }
    if (!ok) {
      state.SkipWithError("a save failed");
      break;
    }
    save_first = !save_first;
    t.save.push_back(save_time);
    t.plain.push_back(plain_time);
    state.SetIterationTime(save_time + plain_time);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * c.samples));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  the_rig();  // the records are filled before any run
  const char* const modes[] = {"new file", "over a file"};
  std::vector<std::string> names;
  for (const record_case* c : {&big_raw, &minute_wav}) {
    for (mode where : {new_file, over_file}) {
      names.push_back(std::string(c->label) + ", " + modes[where]);
      const std::string name = names.back();
      auto* b = benchmark::RegisterBenchmark(
          ("save and floor, " + name).c_str(),
          [c, where, name](benchmark::State& state) { save_beside_floor(state, *c, where, name); });
      b->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(c == &big_raw ? 6.0 : 1.0);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf(
      "\nA page's save (encoding included) beside write + fdatasync + rename of the same bytes,\n"
      "in turns in the same run, in %s (target: at most 1.5x)\n",
      the_rig().dir.path.string().c_str());
  for (const std::string& name : names) {
    const times& t = measured()[name];
    if (t.save.empty()) {
      continue;
    }
    std::printf(
        "%s (%zu runs): save %.1f ms, plain %.1f ms, ratio %.2fx (medians); means %.1f / %.1f ms, "
        "%.2fx\n",
        name.c_str(), t.save.size(), median(t.save) * 1e3, median(t.plain) * 1e3,
        median(t.save) / median(t.plain), mean(t.save) * 1e3, mean(t.plain) * 1e3,
        mean(t.save) / mean(t.plain));
  }
  return 0;
}
