#include "app/widgets/device_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace app {

QRect DevicePixelsOf(const QTransform& toDevice, QSize logical) {
    return QRect(QPoint(qRound(toDevice.dx()), qRound(toDevice.dy())),
                 QSize(qRound(logical.width() * toDevice.m11()), qRound(logical.height() * toDevice.m22())));
}

bool IsClassicScale(const QTransform& toDevice) { return toDevice.type() <= QTransform::TxTranslate; }

void DeviceScaler::Build(Axis& axis, int from, int to, double scale, double offset) {
    axis.from = from;
    axis.to = to;
    axis.scale = scale;
    axis.offset = offset;
    axis.first.assign(1, 0);
    axis.taps.clear();
    for (int i = 0; i < to; ++i) {
        // Device pixel i spans [lo, hi) in classic pixels.
        const double lo = (i - offset) / scale;
        const double hi = (i + 1 - offset) / scale;
        const int firstK = std::max(0, static_cast<int>(std::floor(lo)));
        const int lastK = std::min(from - 1, static_cast<int>(std::ceil(hi)) - 1);
        double covered = 0;
        int sum = 0;
        std::size_t largest = axis.taps.size();
        for (int k = firstK; k <= lastK; ++k) {
            const double share = (std::min(hi, k + 1.0) - std::max(lo, double(k))) * scale;
            if (share <= 0) continue;
            covered += share;
            const int weight = static_cast<int>(std::lround(share * Whole));
            if (axis.taps.size() > largest && weight > axis.taps[largest].weight) largest = axis.taps.size();
            axis.taps.push_back({k, weight});
            sum += weight;
        }
        // The shares add up to the part of the pixel the picture covers,
        // exactly, so that a plain area keeps its colour to the bit.
        if (largest < axis.taps.size())
            axis.taps[largest].weight += static_cast<int>(std::lround(std::min(covered, 1.0) * Whole)) - sum;
        axis.first.push_back(static_cast<int>(axis.taps.size()));
    }
}

void DeviceScaler::Scale(const QImage& classic, QSize device, QImage& out) {
    if (out.size() != device || out.format() != classic.format()) out = QImage(device, classic.format());
    const int w = classic.width();
    const int h = classic.height();
    const int dw = device.width();
    const int dh = device.height();
    if (w <= 0 || h <= 0 || dw <= 0 || dh <= 0) return;

    if (dw % w == 0 && dh % h == 0) {
        // A whole ratio: each classic pixel becomes a block of device pixels.
        const int nx = dw / w;
        const int ny = dh / h;
        for (int y = 0; y < h; ++y) {
            const auto* src = reinterpret_cast<const std::uint32_t*>(classic.constScanLine(y));
            auto* first = reinterpret_cast<std::uint32_t*>(out.scanLine(y * ny));
            std::uint32_t* dst = first;
            for (int x = 0; x < w; ++x) dst = std::fill_n(dst, nx, src[x]);
            for (int k = 1; k < ny; ++k) std::memcpy(out.scanLine(y * ny + k), first, static_cast<std::size_t>(dw) * 4);
        }
        return;
    }
    const double sx = double(dw) / w;
    const double sy = double(dh) / h;
    if (x_.from != w || x_.to != dw || x_.scale != sx || x_.offset != 0) Build(x_, w, dw, sx, 0);
    if (y_.from != h || y_.to != dh || y_.scale != sy || y_.offset != 0) Build(y_, h, dh, sy, 0);
    Sample(classic, out);
}

void DeviceScaler::ScaleExactly(const QImage& classic, qreal ratio, QSize device, QImage& out) {
    const int w = classic.width();
    const int h = classic.height();
    if (ratio == std::floor(ratio) && device == QSize(w, h) * int(ratio)) {
        Scale(classic, device, out);
        return;
    }
    if (out.size() != device || out.format() != classic.format()) out = QImage(device, classic.format());
    if (w <= 0 || h <= 0 || device.isEmpty()) return;
    const double scale = std::min({double(ratio), double(device.width()) / w, double(device.height()) / h});
    const double ox = (device.width() - w * scale) / 2;
    const double oy = (device.height() - h * scale) / 2;
    if (x_.from != w || x_.to != device.width() || x_.scale != scale || x_.offset != ox)
        Build(x_, w, device.width(), scale, ox);
    if (y_.from != h || y_.to != device.height() || y_.scale != scale || y_.offset != oy)
        Build(y_, h, device.height(), scale, oy);
    Sample(classic, out);
}

namespace {

// The tables are indexed by pixel numbers, which are ints.
template <class Table>
const auto& At(const Table& table, int i) {
    return table[static_cast<std::size_t>(i)];
}

}  // namespace

void DeviceScaler::Sample(const QImage& classic, QImage& out) {
    const int w = classic.width();
    const int dw = out.width();
    const int dh = out.height();
    row_.resize(static_cast<std::size_t>(w) * 4);
    constexpr std::uint32_t area = Whole * Whole;
    for (int j = 0; j < dh; ++j) {
        std::fill(row_.begin(), row_.end(), 0u);
        for (int t = At(y_.first, j); t < At(y_.first, j + 1); ++t) {
            const Tap tap = At(y_.taps, t);
            const auto* src = reinterpret_cast<const std::uint32_t*>(classic.constScanLine(tap.index));
            const auto weight = static_cast<std::uint32_t>(tap.weight);
            for (int x = 0; x < w; ++x) {
                const std::uint32_t p = src[x];
                std::uint32_t* acc = &row_[static_cast<std::size_t>(x) * 4];
                acc[0] += weight * (p & 0xFF);
                acc[1] += weight * ((p >> 8) & 0xFF);
                acc[2] += weight * ((p >> 16) & 0xFF);
                acc[3] += weight * (p >> 24);
            }
        }
        auto* dst = reinterpret_cast<std::uint32_t*>(out.scanLine(j));
        for (int i = 0; i < dw; ++i) {
            std::uint32_t c[4] = {area / 2, area / 2, area / 2, area / 2};
            for (int t = At(x_.first, i); t < At(x_.first, i + 1); ++t) {
                const Tap tap = At(x_.taps, t);
                const std::uint32_t* acc = &row_[static_cast<std::size_t>(tap.index) * 4];
                const auto weight = static_cast<std::uint32_t>(tap.weight);
                for (int k = 0; k < 4; ++k) c[k] += weight * acc[k];
            }
            dst[i] = (c[0] / area) | ((c[1] / area) << 8) | ((c[2] / area) << 16) | ((c[3] / area) << 24);
        }
    }
}

}  // namespace app
