# Needle tips against detune, one panel per string. Called by plot-needles.sh
# with datafile, outfile and step set; the data has one block per string:
# cents, purple x, red x (NaN where not drawn), signal blocks, red blocks.
set terminal pngcairo size 1200,760 font "Liberation Sans,10"
set output outfile
set datafile missing "NaN"
names = "E2 A2 D3 G3 B3 E4"
set multiplot layout 2,3 title sprintf("Needle tips against detune (plucked open strings, %g-cent steps, median over the blocks with a signal)", step)
set xrange [-100:100]
set yrange [0:161]
set xtics 50
set ytics 40
set mxtics 2
set grid xtics ytics mxtics
set xlabel "detune (cents)"
set ylabel "tip x on the 161-pixel face"
set key top left
do for [i=0:5] {
  set title word(names, i + 1)
  plot datafile index i using 1:2 with linespoints lw 2 pt 7 ps 0.6 lc rgb "#800080" title "purple", \
       datafile index i using 1:3 with linespoints lw 2 pt 7 ps 0.6 lc rgb "#ff0000" title "red", \
       80 with lines dt 2 lc rgb "#808080" notitle
}
unset multiplot
