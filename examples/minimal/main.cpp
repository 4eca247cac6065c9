// The smallest complete player around CRenderWidget: FFmpeg decodes on a
// thread of its own into RGB24 frames, a listener hands them to the render
// when it asks, and the GUI thread starts, pauses, seeks and closes.
//
//   lumapane-minimal FILE [--screenshot=PNG] [--seek-at=MS --seek-to=MS] [--quit-after=MS]
//
// Keys: space pauses and resumes, left and right seek 5 s, q quits.
// --seek-to seeks once the clock reaches --seek-at (default 1000);
// --quit-after pauses MS after the start (after the seek, with one), saves the picture to
// --screenshot and quits. The render's trace lines go to standard output,
// this program's own lines to standard error.

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "plinth/CObject.h"
#include "plinth/CObjectPtr.h"
#include "qtwidget/CRenderWidget.h"
#include "shuttle/IRenderListener.h"
#include "shuttle/ResultCodes.h"

using Plinth::CObjectPtr;

// One decoded picture, owning its pixels. The render keeps a reference (and
// the planes locked) while the frame is queued or on screen; the last
// release, on whichever thread, deletes it.
class Frame : public Weft::IFrame, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL
    // Rows padded past the picture to a multiple of 64 bytes, as decoders
    // pad theirs: the render takes any stride, and any width.
    Frame(int w, int h, int64_t ms) : timeMs(ms), stride((w * 3 / 64 + 1) * 64), pixels(size_t(stride) * h) {}
    int getParameter(int id, Weft::ParamValue* v) override {
        if (id == Weft::kParamTimestamp) { v->i64 = timeMs; return Shuttle::kOk; }
        if (id == Weft::kParamTimeBase) { v->timeBase = {1, 1000}; return Shuttle::kOk; }
        return Shuttle::kUnsupported;
    }
    int setParameter(int, const Weft::ParamValue*) override { return Shuttle::kUnsupported; }
    int lockPlanes(int, void* planes[Weft::kMaxPlanes], int strides[Weft::kMaxPlanes]) override {
        for (int i = 0; i < Weft::kMaxPlanes; ++i) { planes[i] = nullptr; strides[i] = 0; }
        planes[0] = pixels.data();
        strides[0] = stride; // padded rows: any stride works
        return Shuttle::kOk;
    }
    void unlockPlanes() override {}
    const int64_t timeMs;
    const int stride;
    std::vector<uint8_t> pixels;
};

// The decoder thread: keeps up to kAhead frames ready. All fields under `m`.
class Decoder {
public:
    static constexpr size_t kAhead = 4;
    bool open(const char* path) {
        if (avformat_open_input(&fmt, path, nullptr, nullptr) < 0 || avformat_find_stream_info(fmt, nullptr) < 0) return false;
        stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0) return false;
        const AVCodecParameters* par = fmt->streams[stream]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        dec = avcodec_alloc_context3(codec);
        if (!codec || avcodec_parameters_to_context(dec, par) < 0 || avcodec_open2(dec, codec, nullptr) < 0) return false;
        width = dec->width; height = dec->height;
        aspect = par->sample_aspect_ratio; // the sample (pixel) aspect, 0/1 when unknown
        thread = std::thread([this] { loop(); });
        return true;
    }
    // Frames before `ms` are the decoder's lead-in from the key frame: dropped.
    void seek(int64_t ms) {
        std::lock_guard<std::mutex> lock(m);
        ready.clear(); seekTo = ms; skipBefore = ms; eof = false; changed.notify_all();
    }
    // Waits (GUI thread, briefly) until n frames are ready or the file ended.
    void waitReady(size_t n) {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return seekTo < 0 && (ready.size() >= n || eof); });
    }
    CObjectPtr<Frame> take() {
        std::lock_guard<std::mutex> lock(m);
        CObjectPtr<Frame> f;
        if (ready.empty()) return f;
        f = ready.front(); ready.pop_front(); changed.notify_all();
        return f;
    }
    void giveBack(const std::vector<CObjectPtr<Frame>>& frames) {
        std::lock_guard<std::mutex> lock(m);
        ready.insert(ready.begin(), frames.begin(), frames.end());
    }
    bool ended() { std::lock_guard<std::mutex> lock(m); return eof && ready.empty(); }
    void stop() {
        { std::lock_guard<std::mutex> lock(m); quit = true; changed.notify_all(); }
        if (thread.joinable()) thread.join();
        sws_freeContext(sws); avcodec_free_context(&dec); avformat_close_input(&fmt);
    }
    int width = 0, height = 0;
    AVRational aspect{0, 1};
private:
    void loop() {
        AVPacket* packet = av_packet_alloc();
        AVFrame* picture = av_frame_alloc();
        std::unique_lock<std::mutex> lock(m);
        while (!quit) {
            if (seekTo >= 0) { // to the key frame at or before the target
                av_seek_frame(fmt, -1, seekTo * 1000, AVSEEK_FLAG_BACKWARD);
                avcodec_flush_buffers(dec); seekTo = -1; changed.notify_all();
            }
            if (eof || ready.size() >= kAhead) { changed.wait(lock); continue; }
            lock.unlock(); // FFmpeg's work without the lock
            CObjectPtr<Frame> frame;
            bool end = false;
            if (avcodec_receive_frame(dec, picture) == 0) frame = convert(picture);
            else if (av_read_frame(fmt, packet) < 0) end = avcodec_send_packet(dec, nullptr) < 0 && avcodec_receive_frame(dec, picture) < 0;
            else { if (packet->stream_index == stream) avcodec_send_packet(dec, packet); av_packet_unref(packet); }
            lock.lock();
            if (seekTo >= 0) continue; // a seek came meanwhile: this frame is stale
            if (end) { eof = true; changed.notify_all(); }
            if (frame && frame->timeMs >= skipBefore) { ready.push_back(frame); changed.notify_all(); }
        }
        av_frame_free(&picture); av_packet_free(&packet);
    }
    CObjectPtr<Frame> convert(AVFrame* in) {
        const AVRational tb = fmt->streams[stream]->time_base;
        const int64_t pts = in->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : in->best_effort_timestamp;
        CObjectPtr<Frame> out = Plinth::attach(new Frame(width, height, av_rescale_q(pts, tb, {1, 1000})));
        sws = sws_getCachedContext(sws, in->width, in->height, AVPixelFormat(in->format), width, height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t* planes[4] = {out->pixels.data()};
        int strides[4] = {out->stride};
        sws_scale(sws, in->data, in->linesize, 0, in->height, planes, strides);
        return out;
    }
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    SwsContext* sws = nullptr;
    int stream = -1;
    std::thread thread;
    std::mutex m;
    std::condition_variable changed;
    std::deque<CObjectPtr<Frame>> ready;
    int64_t seekTo = -1, skipBefore = 0;
    bool eof = false, quit = false;
};

// Called on the render's thread WITH THE RENDER MUTEX HELD: it pushes what
// is ready and never waits (the decoder's lock is held only for a take). It
// remembers what it handed over, since a pause drains the render's queue.
class Feeder : public IRenderListener, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL
    explicit Feeder(Decoder& d) : decoder(d) {}
    int onOpened(Shuttle::IRender*) override { return Shuttle::kOk; }
    int onClosed(Shuttle::IRender*) override { return Shuttle::kOk; }
    int onFramesWanted(Shuttle::IRender* render) override {
        for (int n = 0; n < 2; ++n) { // the render asks when fewer than 2 are queued
            CObjectPtr<Frame> frame = decoder.take();
            if (!frame) break; // nothing: the render waits a duration and asks again
            push(render, frame);
        }
        return Shuttle::kOk;
    }
    // Queued while rendering, shown at once (a still) while not.
    void push(Shuttle::IRender* render, const CObjectPtr<Frame>& frame) {
        render->pushFrame(frame.get()); // the render takes its own reference
        lastPushed = frame->timeMs;
        std::lock_guard<std::mutex> lock(m);
        handed.push_back(frame);
        if (handed.size() > 8) handed.erase(handed.begin());
    }
    std::atomic<int64_t> lastPushed{-1};
    // After setRendering(false): the frames handed over after the one shown
    // were drained; they go back to the decoder's front to be pushed again.
    void takeBackAfter(int64_t shownMs) {
        std::lock_guard<std::mutex> lock(m);
        std::vector<CObjectPtr<Frame>> back;
        for (auto& f : handed) if (f->timeMs > shownMs) back.push_back(f);
        decoder.giveBack(back);
        handed.clear();
    }
    void forget() { std::lock_guard<std::mutex> lock(m); handed.clear(); }
private:
    Decoder& decoder;
    std::mutex m; // handed: the render's thread and the GUI thread
    std::vector<CObjectPtr<Frame>> handed;
};

class Player : public CRenderWidget {
public:
    explicit Player(Decoder& d) : decoder(d) {}
    bool start() {
        getRender(render.receive());
        feeder = Plinth::attach(new Feeder(decoder));
        render->setListener(feeder.get()); // before open()
        Weft::ParamValue v{};
        v.i32 = decoder.width; render->setParameter(Weft::kParamWidth, &v, 1);
        v.i32 = decoder.height; render->setParameter(Weft::kParamHeight, &v, 1);
        if (decoder.aspect.num > 0 && decoder.aspect.den > 0) { // sample aspect, before open()
            v.pair = {decoder.aspect.num, decoder.aspect.den};
            render->setParameter(Weft::kParamPixelAspect, &v, 1);
        }
        if (render->open() != Shuttle::kOk) return false;
        // The start that skips nothing: the first frame as a still (shown at
        // once, the clock standing), the clock at its time, and rendering only
        // once the next frames are ready, so that the render's first ask is
        // answered and its clock does not run while the decoder starts up.
        decoder.waitReady(1);
        CObjectPtr<Frame> first = decoder.take();
        if (!first) return false;
        render->setTime(first->timeMs);
        feeder->push(render.get(), first);
        resume();
        return true;
    }
    void pause() {
        if (!render->isRendering()) return;
        render->setRendering(false); // drains the queue; the clock stands
        feeder->takeBackAfter(shownMs());
    }
    void resume() {
        decoder.waitReady(2);
        render->setRendering(true);
        startedAt = render->getTime();
    }
    // The seek that skips nothing: paused, so that the clock stands while the
    // decoder works its way from the key frame to the target.
    void seek(int64_t ms) {
        const bool playing = render->isRendering();
        render->setRendering(false);
        render->flush();
        feeder->forget();
        decoder.seek(ms);
        render->setTime(ms);
        decoder.waitReady(1);
        if (CObjectPtr<Frame> target = decoder.take()) feeder->push(render.get(), target); // a still at once
        if (playing) resume(); else startedAt = ms;
    }
    int64_t shownMs() {
        CObjectPtr<Weft::IConfig> config;
        render->getConfig(config.receive());
        Weft::ParamValue v{};
        config->getParameter(Weft::kParamTimestamp, &v); // the frame on screen
        return v.i64;
    }
    void tick() { // GUI thread, every 20 ms
        if (!render) return;
        const int64_t now = render->getTime();
        if (seekTo >= 0 && now >= seekAt) { const int64_t to = seekTo; seekTo = -1; seek(to); return; }
        if (seekTo < 0 && quitAfter >= 0 && now - startedAt >= quitAfter) { finish(); return; }
        // The end of the stream: no callback says so. The decoder has nothing
        // more and the frame last handed over is the one on screen.
        if (decoder.ended() && render->isRendering() && shownMs() == feeder->lastPushed) {
            std::fprintf(stderr, "end of stream at %lld\n", static_cast<long long>(shownMs()));
            finish();
        }
    }
    void finish() {
        pause();
        if (!screenshot.empty()) {
#if QT_VERSION_MAJOR >= 6
            const QImage picture = grabFramebuffer();
#else
            makeCurrent(); paintGL(); // drawn into the back buffer, read before any swap
            const QImage picture = grabFrameBuffer();
#endif
            picture.save(QString::fromStdString(screenshot));
            std::fprintf(stderr, "screenshot: %s shown_ms=%lld\n", screenshot.c_str(), static_cast<long long>(shownMs()));
        }
        close();
        QApplication::quit();
    }
    void close() {
        if (!render) return;
        render->close(); // stops, flushes, withdraws the format
        render.reset(); // before the widget goes
    }
    std::string screenshot;
    int64_t seekAt = 1000, seekTo = -1, quitAfter = -1;
protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (!render) return;
        if (e->key() == Qt::Key_Space) render->isRendering() ? pause() : resume();
        else if (e->key() == Qt::Key_Left) seek(std::max<int64_t>(0, shownMs() - 5000));
        else if (e->key() == Qt::Key_Right) seek(shownMs() + 5000);
        else if (e->key() == Qt::Key_Q) finish();
    }
private:
    Decoder& decoder;
    CObjectPtr<Shuttle::IRender> render;
    CObjectPtr<Feeder> feeder;
    int64_t startedAt = 0;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) { std::fprintf(stderr, "usage: %s FILE [--screenshot=PNG] [--seek-at=MS --seek-to=MS] [--quit-after=MS]\n", argv[0]); return 2; }
    Decoder decoder;
    if (!decoder.open(argv[1])) { std::fprintf(stderr, "cannot decode %s\n", argv[1]); return 1; }
    int status = 1;
    {
        Player player(decoder);
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            const auto value = [&](const char* name) { return a.rfind(name, 0) == 0 ? std::stoll(a.substr(std::strlen(name))) : -1LL; };
            if (a.rfind("--screenshot=", 0) == 0) player.screenshot = a.substr(13);
            else if (value("--seek-at=") >= 0) player.seekAt = value("--seek-at=");
            else if (value("--seek-to=") >= 0) player.seekTo = value("--seek-to=");
            else if (value("--quit-after=") >= 0) player.quitAfter = value("--quit-after=");
        }
        player.resize(decoder.width, decoder.height); // one picture pixel per widget pixel
        player.show();
        if (player.start()) {
            QTimer timer;
            QObject::connect(&timer, &QTimer::timeout, [&player] { player.tick(); });
            timer.start(20);
            status = app.exec();
        }
        player.close();
    }
    decoder.stop(); // after the render let go of every frame
    return status;
}
