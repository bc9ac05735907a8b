# Writes the real data sets of bench_knot_accuracy as CSV files (a header of
# column names, then one row per observation) into the directory given as
# the only argument:
#   quakes.csv    lat, long, depth, mag   (n = 1000)
#   volcano.csv   row, col, height        (the 87 x 61 matrix as points, n = 5307)
#   faithful.csv  eruptions, waiting      (n = 272)
# Run: Rscript bench/knot_accuracy_data.R <dir>
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1) stop("usage: Rscript knot_accuracy_data.R <dir>")
dir <- args[1]
dir.create(dir, showWarnings = FALSE, recursive = TRUE)

put <- function(frame, name) {
  write.csv(frame, file.path(dir, paste0(name, ".csv")), row.names = FALSE)
}

put(datasets::quakes[, c("lat", "long", "depth", "mag")], "quakes")
v <- datasets::volcano
put(data.frame(row = as.vector(row(v)), col = as.vector(col(v)), height = as.vector(v)), "volcano")
put(datasets::faithful[, c("eruptions", "waiting")], "faithful")
