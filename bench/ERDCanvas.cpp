// The diagram canvas: the frame of a card drag (the new layout handed in, rendered and painted)
// with 500 cards and 2000 edges, and a full paint of 3000 cards fitted into the view.
#include "app/diagram/ERDCanvas.h"

#include <QApplication>
#include <QPixmap>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

using namespace vorn;

namespace {

constexpr int columnsPerCard = 6;
constexpr double cardWidth = 200;
constexpr double cardHeight = 26 + 18 * columnsPerCard + 6;

struct Diagram {
    ERDGraph graph;
    ERDLayout layout;
};

// Cards in a grid of `perRow` columns, and edges between pseudo-random pairs (fixed seed).
Diagram diagram(int cards, int edges, int perRow) {
    Diagram d;
    for (int i = 0; i < cards; ++i) {
        ERDGraph::Node node{
            ERDTableKey(QStringLiteral("s%1").arg(i % 7), QStringLiteral("table_%1").arg(i)), {}};
        for (int c = 0; c < columnsPerCard; ++c)
            node.columns.append({QStringLiteral("column_%1").arg(c),
                                 c == 0 ? QStringLiteral("bigint") : QStringLiteral("text"), c == 0,
                                 c == 1});
        d.layout.nodes[node.key] = {ERDRect((i % perRow) * (cardWidth + 80),
                                            (i / perRow) * (cardHeight + 60), cardWidth,
                                            cardHeight),
                                    false};
        d.graph.nodes.append(std::move(node));
    }
    QRandomGenerator random(42);
    for (int e = 0; e < edges; ++e) {
        const int from = random.bounded(cards);
        const int to = random.bounded(cards);
        d.graph.edges.append({QStringLiteral("fk_%1").arg(e),
                              d.graph.nodes.at(from).key,
                              d.graph.nodes.at(to).key,
                              {{1, 0}}});
    }
    return d;
}

void load(ERDCanvas& canvas, const Diagram& d) {
    canvas.setGraph(d.graph);
    canvas.setLayout(d.layout);
    canvas.render();
}

// One drag step: the owner hands back the moved card's layout with the rest of the state, the
// canvas renders and paints. state.range(0) = 1 paints at zoom 1, 0 with all cards fitted;
// state.range(1) edges (0 shows what the cards alone cost).
void DragFrame500Cards(benchmark::State& state) {
    Diagram d = diagram(500, int(state.range(1)), 25);
    ERDCanvas canvas;
    canvas.resize(1600, 1000);
    load(canvas, d);
    if (state.range(0) == 0)
        canvas.zoomToFit();
    canvas.show();
    QPixmap frame(canvas.size());
    canvas.QWidget::render(&frame); // card pictures drawn once, as on screen
    const ERDTableKey dragged = d.graph.nodes.at(30).key;
    int step = 0;
    for (auto _ : state) {
        d.layout.nodes[dragged].frame.origin.x += (++step % 2) ? 3 : -3;
        canvas.setGraph(d.graph);
        canvas.setLayout(d.layout);
        canvas.setSelection({dragged});
        canvas.render();
        canvas.QWidget::render(&frame);
        benchmark::DoNotOptimize(frame);
    }
    state.counters["zoom"] = canvas.zoomScale();
}
BENCHMARK(DragFrame500Cards)
    ->ArgNames({"zoom1", "edges"})
    ->Args({1, 2000})
    ->Args({0, 2000})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

// The drag step without the paint: storing the inputs and rebuilding cards, edges and
// accessibility elements.
void DragRenderOnly500Cards2000Edges(benchmark::State& state) {
    Diagram d = diagram(500, 2000, 25);
    ERDCanvas canvas;
    canvas.resize(1600, 1000);
    load(canvas, d);
    const ERDTableKey dragged = d.graph.nodes.at(30).key;
    int step = 0;
    for (auto _ : state) {
        d.layout.nodes[dragged].frame.origin.x += (++step % 2) ? 3 : -3;
        canvas.setGraph(d.graph);
        canvas.setLayout(d.layout);
        canvas.render();
    }
}
BENCHMARK(DragRenderOnly500Cards2000Edges)->Unit(benchmark::kMillisecond);

// A repaint of 3000 fitted cards (with 3000 edges) whose pictures are cached: scrolling or a
// selection change.
void FullRepaint3000Cards(benchmark::State& state) {
    const Diagram d = diagram(3000, 3000, 60);
    ERDCanvas canvas;
    canvas.resize(1600, 1000);
    load(canvas, d);
    canvas.zoomToFit();
    canvas.show();
    QPixmap frame(canvas.size());
    canvas.QWidget::render(&frame);
    for (auto _ : state) {
        canvas.render();
        canvas.QWidget::render(&frame);
        benchmark::DoNotOptimize(frame);
    }
    state.counters["zoom"] = canvas.zoomScale();
}
BENCHMARK(FullRepaint3000Cards)->Unit(benchmark::kMillisecond);

// The first paint of those 3000 cards: every card picture is drawn.
void FirstPaint3000Cards(benchmark::State& state) {
    const Diagram d = diagram(3000, 3000, 60);
    for (auto _ : state) {
        ERDCanvas canvas;
        canvas.resize(1600, 1000);
        load(canvas, d);
        canvas.zoomToFit();
        QPixmap frame(canvas.size());
        canvas.QWidget::render(&frame);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(FirstPaint3000Cards)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
