// The host's own resampling mixer (merge) and the mixing loop.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kez/refhost.h"

namespace kez::host {

namespace {

// At unity gain, 65536, the shift by 5 leaves a factor of 2048, which is v << 11. The product
// needs 64 bits, but the result fits in 32: 32767 at the largest gain of 4.0 gives 268427264.
int32_t scale(int32_t v, int32_t gain) { return static_cast<int32_t>((static_cast<int64_t>(v) * gain) >> 5); }

// Turns 0.5 into 32768. Clamping to 4.0 first bounds the result at 262144, the limit that scale()
// relies on to stay within 32 bits for 16-bit values.
int32_t gain_q16(float g) { return static_cast<int32_t>(std::lround(std::clamp(g, 0.0f, 4.0f) * 65536.0f)); }

// Counts whole units and drops a partial one: 20 bytes in units of 8 give 2. An end at or before
// the beginning gives 0 instead of a huge unsigned count.
size_t span_of(const void *begin, const void *end, size_t unit) {
  const auto b = reinterpret_cast<uintptr_t>(begin);
  const auto e = reinterpret_cast<uintptr_t>(end);
  return e > b ? (e - b) / unit : 0;
}

// Source frames at the output rate, scaled: one loop per channel layout so
// that nothing is decided per value.
template <uint32_t SrcCh, uint32_t OutCh>
void copy_frames(const int16_t *src, int32_t *out, size_t frames, int32_t gl, int32_t gr) {
  for (size_t f = 0; f < frames; ++f) {
    // For a mono source SrcCh - 1 is 0, so r is the same value as l.
    const int32_t l = src[f * SrcCh], r = src[f * SrcCh + SrcCh - 1];
    if constexpr (OutCh == 2) {
      out[2 * f] = scale(l, gl);
      out[2 * f + 1] = scale(r, gr);
    } else {
      // Must stay the same arithmetic as put() in merge(), so that a voice sounds the same on
      // either path. Mono output uses the left gain alone.
      out[f] = scale(SrcCh == 2 ? (l + r) / 2 : l, gl);
    }
  }
}

}  // namespace

// Overwrites the scratch buffer from its cursor on, without adding to it, and stops when either
// the room or the source runs out. Both cursors are moved by whole frames, which is how the caller
// learns what was used and written.
int32_t KEZ_CALL merge(const void **source_cursor, KezWord source_fraction, const void *source_end,
                       int32_t **scratch_cursor, const void *scratch_end, KezWord p1, KezWord p2, KezWord p3,
                       KezWord p4, KezWord, uint32_t operation, int32_t) {
  const auto flags = static_cast<uint32_t>(p4);
  // The source layout comes from the flags in p4; the operation word is read just for the output
  // layout.
  const uint32_t src_ch = (flags & kSourceStereo) ? 2 : 1;
  const uint32_t out_ch = (operation & KEZ_OP_STEREO_DEST) ? 2 : 1;
  int32_t *out = *scratch_cursor;
  const size_t room = span_of(out, scratch_end, 4 * out_ch);

  // Mix values are already scaled and at the output rate, so this branch uses neither step, gains
  // nor fraction.
  if (flags & kSourceMix32) {
    const auto *src = static_cast<const int32_t *>(*source_cursor);
    const size_t n = std::min(span_of(src, source_end, 4 * src_ch), room);
    for (size_t f = 0; f < n; ++f, src += src_ch, out += out_ch) {
      if (src_ch == out_ch) {
        std::memcpy(out, src, 4 * out_ch);
      } else if (out_ch == 2) {
        out[0] = out[1] = src[0];
      } else {
        // Two 32-bit values can overflow when summed, so the average is taken in 64 bits.
        out[0] = static_cast<int32_t>((static_cast<int64_t>(src[0]) + src[1]) / 2);
      }
    }
    *source_cursor = src;
    *scratch_cursor = out;
    return 0;
  }

  const auto *src = static_cast<const int16_t *>(*source_cursor);
  const size_t avail = span_of(src, source_end, 2 * src_ch);
  auto *fraction = reinterpret_cast<uint32_t *>(source_fraction);
  // The position is 16.16 fixed point relative to the source cursor: the upper part counts frames
  // from it, the lower 16 bits are the fraction carried over from the last period.
  uint64_t pos = *fraction & 0xffffu;
  const auto step = static_cast<uint32_t>(p1);
  const auto gl = static_cast<int32_t>(p2);
  const auto gr = static_cast<int32_t>(p3);
  auto put = [&](int32_t l, int32_t r) {
    if (out_ch == 2) {
      out[0] = scale(l, gl);
      out[1] = scale(r, gr);
    } else {
      out[0] = scale(src_ch == 2 ? (l + r) / 2 : l, gl);
    }
    out += out_ch;
  };
  size_t written = 0;
  if (step == 0x10000u && pos == 0) {
    // At the output rate and on a source frame: no interpolation to do, every
    // value is its source value (the general loop's weight would be 0).
    const size_t frames = std::min(room, avail);
    if (src_ch == 2)
      out_ch == 2 ? copy_frames<2, 2>(src, out, frames, gl, gr) : copy_frames<2, 1>(src, out, frames, gl, gr);
    else
      out_ch == 2 ? copy_frames<1, 2>(src, out, frames, gl, gr) : copy_frames<1, 1>(src, out, frames, gl, gr);
    out += out_ch * frames;
    pos = static_cast<uint64_t>(frames) << 16;
    written = frames;
  }
  // After the fast path this loop ends at once, since either the room is used up or pos stands at
  // the end of the source.
  for (size_t n = written; n < room; ++n) {
    const size_t idx = static_cast<size_t>(pos >> 16);
    if (idx >= avail) break;
    const auto t = static_cast<int64_t>(pos & 0xffffu);
    auto value = [&](uint32_t ch) {
      const int32_t a = src[idx * src_ch + ch];
      // The last frame has no successor to interpolate towards, so its value is held. This is why
      // a streamed window must reach beyond what a period plays.
      const int32_t b = idx + 1 < avail ? src[(idx + 1) * src_ch + ch] : a;
      // Halfway between 100 and 200, t is 32768 and the result is 100 + (100 * 32768 >> 16) = 150.
      // t is 64-bit, which keeps the product from overflowing.
      return a + static_cast<int32_t>(((b - a) * t) >> 16);
    };
    const int32_t l = value(0);
    put(l, src_ch == 2 ? value(1) : l);
    // A voice at half the output rate has step 0x8000, so pos visits 0, 0.5, 1 and so on, and each
    // source frame yields two output frames.
    pos += step;
  }
  const size_t advanced = static_cast<size_t>(pos >> 16);
  // A step may overshoot the source, so the cursor is held at its end, where Voice::done()
  // recognises it. Otherwise the fraction is kept for the next call, and the voice continues
  // without a jump between periods.
  if (advanced >= avail) {
    *source_cursor = src + avail * src_ch;
    *fraction = 0;
  } else {
    *source_cursor = src + advanced * src_ch;
    *fraction = static_cast<uint32_t>(pos & 0xffffu);
  }
  *scratch_cursor = out;
  return 0;
}

const MixerTable mixer_table = {nullptr, &merge};

FilterApi filter_api(const ProviderRecord &p) {
  FilterApi a;
  // A row that is not registered leaves its slot null. per_sample() and the pre-mix and post-mix
  // loops of mix() test for that.
  auto get = [&](auto &slot, const char *name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p.function(name));
  };
  get(a.query_attribute, "PROVIDER_query_attribute");
  get(a.startup, "FLT_startup");
  get(a.error, "FLT_error");
  get(a.shutdown, "FLT_shutdown");
  get(a.open_driver, "FLT_open_driver");
  get(a.close_driver, "FLT_close_driver");
  get(a.premix, "FLT_premix_process");
  get(a.postmix, "FLT_postmix_process");
  get(a.set_provider_preference, "FLT_set_provider_preference");
  get(a.open_sample, "FLTSMP_open_sample");
  get(a.close_sample, "FLTSMP_close_sample");
  get(a.sample_process, "FLTSMP_sample_process");
  get(a.sample_attribute, "FLTSMP_sample_attribute");
  get(a.set_sample_preference, "FLTSMP_set_sample_preference");
  return a;
}

std::vector<ParamInfo> sample_params(const ProviderRecord &p) {
  std::vector<ParamInfo> out;
  const Interface *i = p.find(KEZ_SAMPLE_INTERFACE);
  if (i == nullptr) return out;
  for (const Row &r : i->rows)
    if (r.kind == KEZ_ENTRY_PREFERENCE) out.push_back({r.name, r.token});
  return out;
}

// ------------------------------------------------------------------ mixer

struct Mixer::Session {
  // The record's address identifies the session. Null marks the placeholder that session_for()
  // returns on failure.
  const ProviderRecord *provider;
  FilterApi api;
  void *driver_state = nullptr;
};

const void *Mixer::Voice::begin() const {
  if (is_mix) return data32.data();
  return data16.data();
}

// A streamed voice's vector is larger than what it currently holds, so the end comes from
// window_values, which counts values, not frames.
const void *Mixer::Voice::end() const {
  if (is_mix) return data32.data() + (streamed ? window_values : data32.size());
  return data16.data() + (streamed ? window_values : data16.size());
}

uint64_t Mixer::Voice::position() const {
  // With window_first at 5000 and the cursor 400 bytes into a 16-bit stereo window, 400 / 4 gives
  // 100 and the position is 5100.
  return window_first + span_of(begin(), cursor, (is_mix ? 4u : 2u) * channels);
}

// The format is 1 for 16-bit samples plus 2 for stereo. Filters receive the address of buffer_
// when they are opened, so it must keep this size for the mixer's life. own_ takes its size from
// buffer_, which works because buffer_ is declared first.
Mixer::Mixer(int32_t rate, bool stereo, uint32_t period_frames)
    : rate_(rate),
      stereo_(stereo),
      period_frames_(period_frames),
      driver_(create_driver(rate, 1 | (stereo ? 2 : 0))),
      buffer_(static_cast<size_t>(period_frames) * (stereo ? 2 : 1)),
      own_(buffer_.size()) {}

Mixer::~Mixer() { close(); }

Mixer::Voice &Mixer::add(std::unique_ptr<Voice> v) {
  // Set after the data has been moved into the voice, as the cursor points into the voice's own
  // vector. A streamed voice starts with an empty window and is not done, since its source has not
  // ended.
  v->cursor = v->begin();
  v->handle = create_sample_handle(v->playback_rate);
  // Voices are held by pointer, so the reference returned stays valid when the list grows, until
  // close().
  voices_.push_back(std::move(v));
  return *voices_.back();
}

Mixer::Voice &Mixer::add_voice(std::vector<int16_t> data, uint32_t channels, int32_t playback_rate,
                               float volume, float pan) {
  auto v = std::make_unique<Voice>();
  v->data16 = std::move(data);
  v->channels = channels;
  v->playback_rate = playback_rate;
  v->volume = volume;
  v->pan = pan;
  return add(std::move(v));
}

Mixer::Voice &Mixer::add_mix_voice(std::vector<int32_t> data, uint32_t channels) {
  auto v = std::make_unique<Voice>();
  v->data32 = std::move(data);
  v->is_mix = true;
  v->channels = channels;
  v->playback_rate = rate_;
  return add(std::move(v));
}

Mixer::Voice &Mixer::add_stream_voice(VoiceSource source, uint32_t channels, int32_t playback_rate,
                                      float volume, float pan) {
  auto v = std::make_unique<Voice>();
  v->source16 = std::move(source);
  v->streamed = true;
  v->channels = channels;
  v->playback_rate = playback_rate;
  v->volume = volume;
  v->pan = pan;
  return add(std::move(v));
}

Mixer::Voice &Mixer::add_stream_mix_voice(MixSource source, uint32_t channels) {
  auto v = std::make_unique<Voice>();
  v->source32 = std::move(source);
  v->is_mix = true;
  v->streamed = true;
  v->channels = channels;
  v->playback_rate = rate_;
  return add(std::move(v));
}

namespace {

// Frames a voice may move past in one period, with room to spare: the host's
// merge steps by its 16.16 step and looks one frame ahead; a filter that
// reads the source itself steps by the rate ratio in float, whose sum may
// run ahead of the exact one by a part in 2^10 over a period of 16384 steps.
// Within this many frames a period never reaches the window's end, so it
// sees exactly what it would see in the whole source.
size_t frames_ahead(const Mixer::Voice &v, int32_t output_rate, uint32_t period_frames) {
  if (v.is_mix) return size_t{period_frames} + 8;
  // The voice's rate sets the host's step, while a filter can ask for the rate of the handle,
  // which set_playback_rate() may have changed. The larger one covers both.
  const int32_t rate = std::max(v.playback_rate, PIV_sample_playback_rate(v.handle));
  const double ratio = rate > 0 && output_rate > 0 ? static_cast<double>(rate) / output_rate : 1.0;
  // A voice at 44100 on a 48000 output with 1024 frames per period: 1024 * 0.91877 * 1.00195 is
  // about 942.7, rounded up to 943, plus 8 gives 951. The 1/65536 covers the rounding of the step,
  // the 1/512 the drift of a float sum.
  return static_cast<size_t>(std::ceil(period_frames * (ratio + 1.0 / 65536) * (1.0 + 1.0 / 512))) + 8;
}

// Moves the unplayed frames of a window to its front, grows it when a period
// needs more, and fills it from the source until it holds `ahead` frames or
// the source ends.
template <class T, class Source>
void top_up(Mixer::Voice &v, std::vector<T> &data, const Source &source, size_t ahead) {
  const size_t ch = v.channels;
  // Frames already played are worked out from the cursor, so this must be read before the data
  // moves.
  const size_t played = span_of(data.data(), v.cursor, sizeof(T) * ch);
  size_t held = v.window_values / ch - played;
  // Nothing has been touched yet, so the cursor remains valid as it is.
  if (held >= ahead) return;
  // The old and new places can overlap, which rules out memcpy.
  if (held > 0) std::memmove(data.data(), data.data() + played * ch, held * ch * sizeof(T));
  v.window_first += played;
  // Well over one period's need, so that most periods return early above without moving data or
  // asking the source. For 951 frames ahead the window is 5998 frames.
  const size_t capacity = 2 * ahead + 4096;
  if (data.size() < capacity * ch) data.resize(capacity * ch);
  const size_t frames = data.size() / ch;
  while (held < ahead) {
    // Offers all the free space, and asks again because a source may return fewer frames than it
    // was offered.
    const size_t got = source(std::span<T>(data.data() + held * ch, (frames - held) * ch));
    // Zero is final: refill() does not ask this source again, and the voice plays out what the
    // window still holds.
    if (got == 0) {
      v.exhausted = true;
      break;
    }
    // The count is capped at the space offered, so a source that reports too many frames cannot
    // push the window past the vector.
    held += std::min(got, frames - held);
  }
  v.window_values = held * ch;
  // The unplayed frames now start at the front, and resize() may have moved the storage, so the
  // old cursor must not be used any longer.
  v.cursor = data.data();
}

}  // namespace

void Mixer::refill(Voice &v) {
  if (!v.streamed || v.exhausted) return;
  const size_t ahead = frames_ahead(v, rate_, period_frames_);
  if (v.is_mix)
    top_up(v, v.data32, v.source32, ahead);
  else
    top_up(v, v.data16, v.source16, ahead);
}

void Mixer::refill() {
  for (auto &v : voices_) refill(*v);
}

Mixer::Session &Mixer::session_for(const ProviderRecord &provider, std::string *error) {
  // Failure is reported through this shared placeholder, because the function returns a reference.
  // Callers test its provider for null.
  static Session none{nullptr, {}, nullptr};
  // A provider is started and opened once per mixer, and later voices share its session.
  for (auto &s : sessions_)
    if (s->provider == &provider) return *s;
  auto s = std::make_unique<Session>();
  s->provider = &provider;
  s->api = filter_api(provider);
  // Startup comes before opening the driver, and each startup is matched by one shutdown: below if
  // opening fails, otherwise in close().
  s->api.startup();
  s->driver_state =
      s->api.open_driver(driver_, buffer_.data(), static_cast<uint32_t>(buffer_.size() * sizeof(int32_t)));
  if (s->driver_state == nullptr) {
    if (error) {
      // The text belongs to the module, so it is copied before shutdown.
      const char *text = s->api.error();
      *error = text ? text : "could not open the driver";
    }
    s->api.shutdown();
    return none;
  }
  sessions_.push_back(std::move(s));
  return *sessions_.back();
}

// The voice is changed only after every step has succeeded, so a failed call leaves its routing as
// it was. The session stays open for the mixer even if opening the voice fails.
bool Mixer::set_filter(Voice &voice, const ProviderRecord &provider, std::string *error) {
  Session &s = session_for(provider, error);
  if (s.provider == nullptr) return false;
  if (!s.api.per_sample()) {
    if (error) *error = "not a per-sample filter";
    return false;
  }
  void *state = s.api.open_sample(s.driver_state, voice.handle);
  if (state == nullptr) {
    if (error) {
      const char *text = s.api.error();
      *error = text ? text : "could not open the voice";
    }
    return false;
  }
  // Sessions are held by pointer, so this address survives further providers being added.
  voice.session = &s;
  voice.sample_state = state;
  return true;
}

bool Mixer::add_driver_filter(const ProviderRecord &provider, std::string *error) {
  return session_for(provider, error).provider != nullptr;
}

std::optional<KezWord> Mixer::set_param(Voice &voice, std::string_view name, float value, float *stored) {
  if (voice.session == nullptr) return std::nullopt;
  const Interface *i = voice.session->provider->find(KEZ_SAMPLE_INTERFACE);
  const Row *row = nullptr;
  for (const Row &r : i->rows)
    if (r.kind == KEZ_ENTRY_PREFERENCE && r.name == name) row = &r;
  if (row == nullptr) return std::nullopt;
  const KezWord previous = voice.session->api.set_sample_preference(voice.sample_state, row->token, &value);
  // Read back from the filter, since the value it holds need not be the one it was given.
  if (stored) *stored = bits_to_float(voice.session->api.sample_attribute(voice.sample_state, row->token));
  return previous;
}

std::optional<float> Mixer::get_param(Voice &voice, std::string_view name) {
  if (voice.session == nullptr) return std::nullopt;
  const Interface *i = voice.session->provider->find(KEZ_SAMPLE_INTERFACE);
  for (const Row &r : i->rows)
    if (r.kind == KEZ_ENTRY_ATTRIBUTE && r.name == name)
      return bits_to_float(voice.session->api.sample_attribute(voice.sample_state, r.token));
  return std::nullopt;
}

// Offers the voice to its filter first and falls back to the host's merge() when there is none or
// it declines. Both paths move the voice's own cursor and fraction, so the next period carries on
// from there.
void Mixer::mix_voice(Voice &v) {
  int32_t *dest = buffer_.data();
  const void *dest_end = buffer_.data() + buffer_.size();
  const bool mix32 = v.is_mix;
  const uint32_t operation =
      (stereo_ ? KEZ_OP_STEREO_DEST : 0u) | (v.channels == 2 ? KEZ_OP_STEREO_SOURCE : 0u);
  // The step is the rate ratio in 16.16: 44100 / 48000 * 65536 is 60211.2, rounded to 60211. Mix
  // voices move exactly one frame per output frame.
  const auto step =
      mix32 ? 65536u
            : static_cast<uint32_t>(std::llround(static_cast<double>(v.playback_rate) / rate_ * 65536.0));
  // Pan lowers the far side and leaves the near side alone: at 0.5 the left factor is 0.5 and the
  // right stays 1.
  const float left = v.volume * std::min(1.0f, 1.0f - v.pan);
  const float right = v.volume * std::min(1.0f, 1.0f + v.pan);
  const KezWord p1 = static_cast<KezWord>(step);
  // merge() uses just this gain for mono output, so there it must be the plain volume without pan.
  const KezWord p2 = gain_q16(stereo_ ? left : v.volume);
  const KezWord p3 = gain_q16(right);
  const KezWord p4 = (v.channels == 2 ? kSourceStereo : 0u) | (mix32 ? kSourceMix32 : 0u);
  const auto fraction = reinterpret_cast<KezWord>(&v.fraction);

  // Takes a count of values, not frames, and keeps the furthest point reached by any voice in this
  // period.
  auto reached = [&](size_t values) {
    last_mix_frames_ = std::max(last_mix_frames_, static_cast<uint32_t>(values / channels()));
  };
  if (v.session != nullptr) {
    const int32_t result =
        v.session->api.sample_process(v.sample_state, &v.cursor, fraction, v.end(), &dest, dest_end, p1, p2,
                                      p3, p4, 0, &mixer_table, operation);
    // Zero means the filter has handled the voice, and dest then shows how far it wrote. Any other
    // result leads on to the host's mix.
    if (result == 0) {
      reached(span_of(buffer_.data(), dest, sizeof(int32_t)));
      return;
    }
    // Declined: the host mixes the voice itself.
  }
  // merge() overwrites its output, so the voice is mixed into own_ first and added to the buffer
  // afterwards. Only values before the cursor are read, since what lies beyond is left from
  // earlier use.
  int32_t *cursor = own_.data();
  merge(&v.cursor, fraction, v.end(), &cursor, own_.data() + own_.size(), p1, p2, p3, p4, 0, operation, 1);
  // The sum is taken unsigned so that an overflow wraps around; in signed arithmetic it would be
  // undefined behaviour.
  for (size_t i = 0; i < static_cast<size_t>(cursor - own_.data()); ++i)
    buffer_[i] = static_cast<int32_t>(static_cast<uint32_t>(buffer_[i]) + static_cast<uint32_t>(own_[i]));
  reached(static_cast<size_t>(cursor - own_.data()));
}

std::span<const int32_t> Mixer::mix() {
  // Must come first, because the voices add to what is already in the buffer.
  std::fill(buffer_.begin(), buffer_.end(), 0);
  last_mix_frames_ = 0;
  for (auto &s : sessions_)
    if (s->api.premix) s->api.premix(s->driver_state);
  for (auto &v : voices_) {
    // Comes before the done() test: a streamed voice learns that its source has ended only by
    // asking it, and mixing needs a full window.
    refill(*v);
    if (!v->done()) mix_voice(*v);
  }
  for (auto &s : sessions_)
    if (s->api.postmix) s->api.postmix(s->driver_state);
  // A view of the mixer's own buffer, overwritten by the next call.
  return buffer_;
}

bool Mixer::voices_done() const {
  // True when there are no voices. A streamed voice counts as done only after a refill has found
  // its source ended.
  return std::all_of(voices_.begin(), voices_.end(), [](const auto &v) { return v->done(); });
}

void Mixer::close() {
  // Samples are closed before the driver state they were opened on, and shutdown comes last for
  // each provider. Voices must go first because they point to their sessions.
  for (auto &v : voices_) {
    if (v->session != nullptr && v->sample_state != nullptr) v->session->api.close_sample(v->sample_state);
    destroy_sample_handle(v->handle);
  }
  voices_.clear();
  for (auto &s : sessions_) {
    s->api.close_driver(s->driver_state);
    s->api.shutdown();
  }
  sessions_.clear();
  if (driver_ != 0) destroy_driver(driver_);
  // Cleared together with the emptied lists so that a second call, such as the destructor's after
  // an explicit close(), does nothing.
  driver_ = 0;
}

}  // namespace kez::host
