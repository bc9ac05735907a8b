# R binding of libtessvar: thin plate, partial thin plate and semi-norm
# smoothing fits with the smoothing parameter chosen by generalized
# cross-validation, and prediction from the thin plate fits.  The formula
# interface and the model methods (tps(), summary(), predict(), ...) are in
# model.R; this file holds the library calls.
#
# The package is installed with  R CMD INSTALL R  and loaded with
# library(tessvar); in a source tree,  source("R/tessvar.R")  loads the same
# functions without installing them.
#
# The library is loaded with dyn.load from the path given to tessvar_load(),
# else $TESSVAR_LIBRARY, else the path the package recorded when it was
# installed (from pkg-config or TESSVAR_PREFIX), else the repository's build
# directory or the installation's lib directory (libtessvar.so.0 before
# libtessvar.so in each), after checking that the file's soname is
# libtessvar.so.0, the major version this package is written for; the
# routines are called through .Fortran, their work arrays sized by the
# library's workspace query.  The methods check a fit object before they use
# it (validate.R).
# The defaults are those of every host of the library: the order
# max(2, d %/% 2 + 1), replicates collapsed, a grid of 20 points, the hat
# diagonal, the library's own search interval, no truncation, and the optimal
# work lengths, with which the drivers run their fast path (LAPACK's blocked
# routines).  minimal_path = TRUE on a fit asks for the minimal lengths
# instead: the drivers then run their minimal path, for reproducing results
# computed with it (the two agree to rounding).
# Error and warning sentences come from the table messages.tsv
# ($TESSVAR_MESSAGES, the path recorded at installation, beside the loader,
# or share/ of the repository or the installation prefix).  Errors of the
# library are signalled with stop() as conditions of class "tessvar_error"
# (fields routine, code, sentence); warnings with warning() as class
# "tessvar_warning".  The fitting routines share one record inside the
# library and must not run concurrently.

.tessvar <- new.env(parent = emptyenv())

# The source directory of the loader R/tessvar.R when the functions were
# sourced from a source tree (set by the loader); the paths recorded at
# installation when they come from the installed package (set on loading).
.tessvar$srcdir <- NULL
.tessvar$conf <- list()

.tessvar_int_max <- .Machine$integer.max

# ---------------------------------------------------------------------------
# Named constants of the library, with the names and values of its C header
# include/tessvar.h (a job code is the sum of the digits wanted)
# ---------------------------------------------------------------------------

tessvar_constants <- local({
  k <- c(
    TESSVAR_WORKSPACE_QUERY = -1L,  # lwork / liwork asking for the optimal lengths (fast path)
    TESSVAR_WORKSPACE_QUERY_MINIMAL = -2L,  # ... for the minimal lengths (minimal path)
    TESSVAR_MAX_ORDER = 13L,        # highest order m the drivers and dpred_ take
    TESSVAR_TPSS_COLLAPSE = 1L,     # dtpss_: collapse replicated design points
    TESSVAR_TPSS_HAT = 10L,         # dtpss_: hat diagonal into hatd
    TESSVAR_TPSS_LIMITS = 100L,     # dtpss_: lnlim holds the caller's interval
    TESSVAR_TPSS_LOSS = 1000L,      # dtpss_: true loss against hatd on entry
    TESSVAR_SNSM_HAT = 1L,          # dsnsm_: hat diagonal into hatd
    TESSVAR_SNSM_LIMITS = 10L,      # dsnsm_: lnlim holds the caller's interval
    TESSVAR_SNSM_LOSS = 100L,       # dsnsm_: true loss against hatd on entry
    TESSVAR_SNSM_TRUNCATE = 1000L)  # dsnsm_: truncated decomposition (trtol)
  # dptpss_ hands its job to dsnsm_ unchanged.
  c(k, TESSVAR_PTPSS_HAT = k[["TESSVAR_SNSM_HAT"]],
    TESSVAR_PTPSS_LIMITS = k[["TESSVAR_SNSM_LIMITS"]],
    TESSVAR_PTPSS_LOSS = k[["TESSVAR_SNSM_LOSS"]],
    TESSVAR_PTPSS_TRUNCATE = k[["TESSVAR_SNSM_TRUNCATE"]])
})

# A job code from switches named by the constants, e.g.
# .tessvar_job(TESSVAR_TPSS_HAT = TRUE, TESSVAR_TPSS_LOSS = FALSE).
.tessvar_job <- function(...) {
  on <- vapply(list(...), isTRUE, TRUE)
  as.integer(sum(tessvar_constants[names(on)[on]]))
}

# ---------------------------------------------------------------------------
# Defaults, the same for every host of the library
# ---------------------------------------------------------------------------

tessvar_default_ngrid <- 20L

# The order m of a thin plate fit in d dimensions when the caller gives none:
# the lowest order of at least 2 whose penalty is defined (2m > d).
tessvar_default_order <- function(d) as.integer(max(2L, d %/% 2L + 1L))

# ---------------------------------------------------------------------------
# Loading the library and the table of sentences
# ---------------------------------------------------------------------------

# The major version of the library's interface this package is written
# for, and so the soname it loads: libtessvar.so.0.  A library of another
# major version may take other arguments or mean other things by them.
.tessvar_major <- 0L
.tessvar_soname <- paste0("libtessvar.so.", .tessvar_major)

# In each directory the versioned name comes first: libtessvar.so (the
# development link) may point at a library of another major version.
.tessvar_library_candidates <- function() {
  env <- Sys.getenv("TESSVAR_LIBRARY", "")
  if (nzchar(env)) return(env)
  in_dir <- function(dir) file.path(dir, c(.tessvar_soname, "libtessvar.so"))
  c(.tessvar$conf$library,
    if (!is.null(.tessvar$srcdir)) c(
      in_dir(.tessvar$srcdir),
      in_dir(file.path(dirname(.tessvar$srcdir), "build")),
      in_dir(file.path(dirname(.tessvar$srcdir), "lib"))),
    in_dir("/usr/local/lib"), in_dir("/usr/lib"))
}

# The soname (DT_SONAME) recorded in the ELF shared object `path`, NA when
# it has none, or NULL when the file is not an ELF shared object.  Read from
# the file itself, without loading it: the program headers give the dynamic
# section (PT_DYNAMIC) and the loadable segments (PT_LOAD), the dynamic
# section the address of the string table (DT_STRTAB) and the soname's
# offset in it.
.tessvar_elf_soname <- function(path) {
  con <- file(path, "rb")
  on.exit(close(con))
  size <- file.size(path)
  at <- function(off, len) {
    if (!is.finite(off) || off < 0 || off + len > size) return(NULL)
    seek(con, off)
    b <- readBin(con, "raw", len)
    if (length(b) != len) NULL else b
  }
  id <- at(0, 16L)
  if (is.null(id) || !identical(id[1:4], as.raw(c(0x7f, 0x45, 0x4c, 0x46)))) return(NULL)
  wide <- id[5L] == as.raw(2L)     # ELFCLASS64, else ELFCLASS32
  little <- id[6L] == as.raw(1L)   # ELFDATA2LSB, else big-endian
  word <- if (wide) 8L else 4L
  # An unsigned number of `len` bytes at offset `off`, exact below 2^53.
  num <- function(off, len) {
    b <- at(off, len)
    if (is.null(b)) return(NA_real_)
    v <- as.double(as.integer(b))
    if (!little) v <- rev(v)
    sum(v * 256^(seq_along(v) - 1L))
  }
  if (num(16, 2L) != 3) return(NULL)  # e_type ET_DYN
  phoff <- num(if (wide) 32 else 28, word)
  phentsize <- num(if (wide) 54 else 42, 2L)
  phnum <- num(if (wide) 56 else 44, 2L)
  if (anyNA(c(phoff, phentsize, phnum))) return(NULL)
  loads <- list(); dyn <- NULL
  for (i in seq_len(phnum) - 1L) {
    h <- phoff + i * phentsize
    type <- num(h, 4L)
    # Elf64_Phdr: type, flags, offset, vaddr, paddr, filesz, memsz, align;
    # Elf32_Phdr: type, offset, vaddr, paddr, filesz, memsz, flags, align.
    seg <- if (wide) c(offset = num(h + 8, 8L), vaddr = num(h + 16, 8L), filesz = num(h + 32, 8L))
           else c(offset = num(h + 4, 4L), vaddr = num(h + 8, 4L), filesz = num(h + 16, 4L))
    if (is.na(type) || anyNA(seg)) return(NULL)
    if (type == 1) loads[[length(loads) + 1L]] <- seg
    if (type == 2) dyn <- seg
  }
  if (is.null(dyn)) return(NA_character_)
  strtab <- NA_real_; soname <- NA_real_
  for (j in seq_len(dyn[["filesz"]] %/% (2 * word)) - 1L) {
    e <- dyn[["offset"]] + j * 2 * word
    tag <- num(e, word); val <- num(e + word, word)
    if (is.na(tag) || tag == 0) break   # DT_NULL ends the section
    if (tag == 5) strtab <- val         # DT_STRTAB
    if (tag == 14) soname <- val        # DT_SONAME
  }
  if (is.na(soname) || is.na(strtab)) return(NA_character_)
  # The string table's address to its place in the file.
  off <- NA_real_
  for (seg in loads)
    if (strtab >= seg[["vaddr"]] && strtab < seg[["vaddr"]] + seg[["filesz"]])
      off <- strtab - seg[["vaddr"]] + seg[["offset"]]
  if (is.na(off)) return(NULL)
  b <- at(off + soname, min(256, size - off - soname))
  if (is.null(b)) return(NULL)
  end <- match(as.raw(0L), b)
  if (is.na(end)) return(NULL)
  rawToChar(b[seq_len(end - 1L)])
}

# Stops unless `path` is a libtessvar of the major version this package is
# written for (soname libtessvar.so.0), before anything of it is loaded.
.tessvar_check_library <- function(path) {
  soname <- tryCatch(.tessvar_elf_soname(path), error = function(e) NULL)
  if (identical(soname, .tessvar_soname)) return(invisible(path))
  why <- if (is.null(soname)) "is not an ELF shared library"
         else if (is.na(soname)) "has no soname"
         else if (grepl("^libtessvar[.]so[.][0-9]+$", soname))
           sprintf("is major version %s of libtessvar (soname %s)", sub(".*[.]", "", soname), soname)
         else sprintf("has the soname %s", soname)
  stop(sprintf(paste0("%s %s; this version of the tessvar package works with major version %d ",
                      "only (soname %s): install a matching library or package, or point ",
                      "TESSVAR_LIBRARY at one"), path, why, .tessvar_major, .tessvar_soname),
       call. = FALSE)
}

# One 2 x 2 product through the BLAS the library calls (dgemm_, found from
# the library's handle), made when the library is loaded.  OpenBLAS takes its
# work buffer (128 MB of address space) on the first such call, and when that
# allocation fails it retries for ever: made at a fit, after R has allocated
# the fit's work arrays, the call can hang under a memory limit.  Made here,
# before any work array, the buffer is in place, and a later shortage is an
# allocation error of R's, after which the session stays usable.  The
# characters go as raw bytes, which .Fortran passes as they are.
.tessvar_reserve_blas <- function() {
  invisible(tryCatch(
    .Fortran("dgemm", charToRaw("N"), charToRaw("N"), 2L, 2L, 2L, 1, c(1, 0, 0, 1), 2L,
             c(1, 0, 0, 1), 2L, 0, double(4), 2L, PACKAGE = .tessvar$dll[["name"]]),
    error = function(e) NULL))
}

tessvar_load <- function(library = NULL, messages = NULL) {
  if (!is.null(messages)) .tessvar$messages <- .tessvar_read_messages(messages)
  if (!is.null(library) || is.null(.tessvar$dll)) {
    cands <- if (is.null(library)) .tessvar_library_candidates() else library
    for (path in cands) {
      if (!file.exists(path)) next
      path <- normalizePath(path)
      .tessvar_check_library(path)
      .tessvar$dll <- dyn.load(path)
      .tessvar$path <- path
      .tessvar_reserve_blas()
      break
    }
    if (is.null(.tessvar$dll))
      stop("libtessvar could not be loaded (set TESSVAR_LIBRARY); tried: ",
           paste(cands, collapse = ", "), call. = FALSE)
  }
  invisible(.tessvar$path)
}

.tessvar_pkg <- function() {
  tessvar_load()
  .tessvar$dll[["name"]]
}

.tessvar_messages_candidates <- function() {
  env <- Sys.getenv("TESSVAR_MESSAGES", "")
  if (nzchar(env)) return(env)
  c(.tessvar$conf$messages,
    if (!is.null(.tessvar$srcdir)) c(
      file.path(.tessvar$srcdir, "messages.tsv"),
      file.path(dirname(.tessvar$srcdir), "share", "messages.tsv"),
      file.path(dirname(.tessvar$srcdir), "share", "tessvar", "messages.tsv")),
    if (!is.null(.tessvar$path)) c(
      file.path(dirname(dirname(.tessvar$path)), "share", "messages.tsv"),
      file.path(dirname(dirname(.tessvar$path)), "share", "tessvar", "messages.tsv")))
}

# The table: comment lines start with '#', the first other line is the
# header (routine, code, sentence), fields are tab separated.  A code is an
# integer or a pattern BASE+j standing for every BASE + j (j >= 1) without a
# row of its own; the nearest pattern below a code applies.  The sentence of
# a pattern row is text, with {j} replaced by j, or '=' and the name of
# another routine: code BASE + j then has that routine's sentence for code j,
# looked up by the same rules (its exact rows, then its own pattern rows).
# That is how a driver's codes are composed from its stages' codes, each
# stage's sentences being written once.
.tessvar_read_messages <- function(path) {
  lines <- readLines(path, encoding = "UTF-8", warn = FALSE)
  lines <- sub("\r$", "", lines)
  lines <- lines[nzchar(trimws(lines)) & !startsWith(lines, "#")]
  if (length(lines) == 0L) stop(path, ": no header line", call. = FALSE)
  header <- tolower(trimws(strsplit(lines[1L], "\t", fixed = TRUE)[[1L]]))
  col <- match(c("routine", "code", "sentence"), header)
  if (anyNA(col)) stop(path, ": the header must name routine, code and sentence", call. = FALSE)
  rows <- strsplit(lines[-1L], "\t", fixed = TRUE)
  bad <- which(lengths(rows) != length(header))
  if (length(bad))
    stop(path, ": row ", bad[1L], " has ", length(rows[[bad[1L]]]), " fields, expected ",
         length(header), call. = FALSE)
  field <- function(j) trimws(vapply(rows, `[`, "", j))
  tab <- data.frame(routine = field(col[1L]), code = field(col[2L]),
                    sentence = field(col[3L]), stringsAsFactors = FALSE)
  tab$pattern <- grepl("^-?[0-9]+\\+j$", tab$code)
  ok <- tab$pattern | grepl("^-?[0-9]+$", tab$code)
  if (!all(ok)) stop(path, ": bad code '", tab$code[!ok][1L], "'", call. = FALSE)
  tab$base <- as.integer(sub("\\+j$", "", tab$code))
  tab$ref <- ifelse(grepl("^=[A-Za-z_][A-Za-z0-9_]*$", tab$sentence), substring(tab$sentence, 2L), NA)
  bad <- startsWith(tab$sentence, "=") & (!tab$pattern | is.na(tab$ref))
  if (any(bad))
    stop(path, ": a sentence '=ROUTINE' stands only in a pattern row BASE+j, and names one routine: '",
         tab$sentence[bad][1L], "'", call. = FALSE)
  list(path = path, table = tab)
}

.tessvar_messages <- function() {
  if (is.null(.tessvar$messages)) {
    cands <- .tessvar_messages_candidates()
    hit <- cands[file.exists(cands)]
    if (length(hit) == 0L) return(NULL)
    .tessvar$messages <- .tessvar_read_messages(hit[1L])
  }
  .tessvar$messages
}

# The sentence of table m (from .tessvar_read_messages) for `code` of
# `routine`, or NULL without one.
.tessvar_lookup <- function(m, routine, code) {
  seen <- character(0)
  repeat {
    key <- paste(routine, code)
    if (key %in% seen) return(NULL)  # the references run in a circle
    seen <- c(seen, key)
    t <- m$table[m$table$routine == routine, , drop = FALSE]
    hit <- t[!t$pattern & t$base == code, , drop = FALSE]
    if (nrow(hit)) return(hit$sentence[1L])
    p <- t[t$pattern & code - t$base >= 1L, , drop = FALSE]
    if (nrow(p) == 0L) return(NULL)
    p <- p[which.max(p$base), ]
    j <- code - p$base
    if (is.na(p$ref)) return(gsub("{j}", as.character(j), p$sentence, fixed = TRUE))
    routine <- p$ref
    code <- j
  }
}

# The sentence of the table for status `code` of `routine`.
tessvar_message <- function(routine, code) {
  m <- .tessvar_messages()
  if (is.null(m)) return("no sentence available: messages.tsv not found (set TESSVAR_MESSAGES)")
  s <- .tessvar_lookup(m, routine, code)
  if (is.null(s)) sprintf("status %d of %s is not in %s", code, routine, m$path) else s
}

# `where` (e.g. " at rows 1 to 4096") is put after the sentence when the
# host knows which part of its data the code is about.
.tessvar_report <- function(routine, info, call, where = "") {
  if (info == 0L) return(invisible())
  sentence <- tessvar_message(routine, info)
  if (info > 0L) {
    stop(structure(class = c("tessvar_error", "error", "condition"),
                   list(message = sprintf("%s failed with code %d: %s%s", routine, info, sentence, where),
                        call = call, routine = routine, code = info, sentence = sentence)))
  }
  warning(structure(class = c("tessvar_warning", "warning", "condition"),
                    list(message = sprintf("%s warning %d: %s", routine, info, sentence),
                         call = call, routine = routine, code = info, sentence = sentence)))
}

# ---------------------------------------------------------------------------
# Argument conversion: data as the caller holds it
# ---------------------------------------------------------------------------

# What a value that is not numeric is, for the messages that refuse it: a
# factor's level codes and a character column's text are not values to fit.
.tessvar_kind <- function(a) {
  if (is.factor(a)) "a factor (its level codes are not values)"
  else if (is.character(a)) "character"
  else paste0("of class ", paste(class(a), collapse = "/"))
}

.tessvar_matrix <- function(a, name, nrow = NULL) {
  if (is.data.frame(a)) {
    num <- vapply(a, function(v) is.numeric(v) || is.logical(v), TRUE)
    if (!all(num))
      stop(name, ": column '", names(a)[!num][1L], "' is not numeric but ",
           .tessvar_kind(a[[which(!num)[1L]]]), call. = FALSE)
    a <- as.matrix(a)
  }
  if (!is.numeric(a) && !is.logical(a))
    stop(name, " must be numeric, not ", .tessvar_kind(a), call. = FALSE)
  if (is.null(dim(a))) a <- matrix(a, ncol = 1L)
  if (length(dim(a)) != 2L) stop(name, " must be a vector, a matrix or a data frame", call. = FALSE)
  storage.mode(a) <- "double"
  if (!is.null(nrow) && nrow(a) != nrow)
    stop(name, " has ", nrow(a), " rows, expected ", nrow, call. = FALSE)
  .tessvar_finite(a, name)
  a
}

# Stops naming the first entry of `a` that is not finite (row, and column
# of a matrix with more than one).
.tessvar_finite <- function(a, name) {
  if (all(is.finite(a))) return(invisible())
  i <- which(!is.finite(a))[1L]
  where <- if (is.matrix(a) && ncol(a) > 1L)
    sprintf("row %d, column %d", (i - 1L) %% nrow(a) + 1L, (i - 1L) %/% nrow(a) + 1L)
  else sprintf("row %d", i)
  stop(name, " contains values that are not finite (NA, NaN or Inf), the first at ", where,
       call. = FALSE)
}

.tessvar_vector <- function(a, name, n) {
  if (is.data.frame(a) || is.matrix(a)) {
    a <- .tessvar_matrix(a, name)
    if (ncol(a) != 1L) stop(name, " must have one column", call. = FALSE)
  }
  if (!is.numeric(a) && !is.logical(a))
    stop(name, " must be numeric, not ", .tessvar_kind(a), call. = FALSE)
  a <- as.double(a)
  if (length(a) != n) stop(name, " has length ", length(a), ", expected ", n, call. = FALSE)
  .tessvar_finite(a, name)
  a
}

.tessvar_columns <- function(a, name, n) {
  if (is.null(a)) return(matrix(0, n, 0L))
  .tessvar_matrix(a, name, n)
}

# A whole number that fits the library's 32-bit integers; its range (an
# order of 1 to TESSVAR_MAX_ORDER, a grid size of 0 or more, ...) is the
# library's to check.  (R's integers leave out -2^31, which R uses for NA.)
.tessvar_int <- function(v, name) {
  if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v != round(v))
    stop(name, " must be a single whole number", call. = FALSE)
  if (abs(v) > .tessvar_int_max) stop(name, " is outside the range of the library's 32-bit integers", call. = FALSE)
  as.integer(v)
}

.tessvar_lnlim <- function(lnlim) {
  if (is.null(lnlim)) return(list(value = c(0, 0), use = FALSE))
  if (!is.numeric(lnlim))
    stop("lnlim must be numeric, not ", .tessvar_kind(lnlim), call. = FALSE)
  v <- as.double(lnlim)
  if (length(v) != 2L || !all(is.finite(v)))
    stop("lnlim must be two finite values (lower, upper) of log10(n*lambda)", call. = FALSE)
  list(value = v, use = TRUE)
}

# A length the library asked for: a whole number that fits its 32-bit
# lengths, else the problem is too large for them.
.tessvar_length <- function(v, what) {
  if (!is.finite(v) || v < 0 || v != round(v))
    stop("the library answered the workspace query with ", v, " for ", what, call. = FALSE)
  if (v > .tessvar_int_max)
    stop(sprintf("the problem is too large: %s needs %.0f elements, more than the library's 32-bit lengths address",
                 what, v), call. = FALSE)
  as.integer(v)
}

# The workspace query a fit asks with: the optimal lengths (the fast path)
# unless the caller wants the minimal path.
.tessvar_query <- function(minimal_path) {
  tessvar_constants[[if (isTRUE(minimal_path)) "TESSVAR_WORKSPACE_QUERY_MINIMAL" else "TESSVAR_WORKSPACE_QUERY"]]
}

# Calls `routine` through .Fortran with the named argument list `args`, its
# work arrays sized by the library's workspace query: first with lwork (and
# liwork, when the routine has one) = `query` (TESSVAR_WORKSPACE_QUERY or
# TESSVAR_WORKSPACE_QUERY_MINIMAL) and one-element work arrays, into whose
# first elements the library writes the lengths it needs (for the drivers, at
# as many distinct design points as observations, which covers any pattern
# of replicates); then for the fit.  A bad size argument is reported with the
# library's code, as the fit would report it.  finish(args) completes what
# can be sized only once the query has accepted the arguments (the
# coefficient vector).
.tessvar_sized_call <- function(routine, args, call, finish = identity,
                                query = tessvar_constants[["TESSVAR_WORKSPACE_QUERY"]]) {
  args <- .tessvar_workspace(routine, args, call, query)
  r <- .tessvar_fortran(routine, finish(args))
  .tessvar_report(routine, r$info, call)
  r
}

.tessvar_fortran <- function(routine, args)
  do.call(.Fortran, c(list(routine), args, list(PACKAGE = .tessvar_pkg())))

# The workspace query of .tessvar_sized_call alone: `args` with its work
# arrays (and their lengths) as the library asked for them, for a routine
# that is then called several times with them (one block of rows a call).
.tessvar_workspace <- function(routine, args, call,
                               query = tessvar_constants[["TESSVAR_WORKSPACE_QUERY"]]) {
  has_liwork <- "liwork" %in% names(args)
  q <- args
  q$work <- double(1); q$lwork <- query
  if (has_liwork) { q$iwork <- integer(1); q$liwork <- query }
  r <- .tessvar_fortran(routine, q)
  .tessvar_report(routine, r$info, call)
  args$lwork <- .tessvar_length(r$work[1L], "work")
  args$work <- double(max(args$lwork, 1L))
  if (has_liwork) {
    args$liwork <- .tessvar_length(r$iwork[1L], "iwork")
    args$iwork <- integer(max(args$liwork, 1L))
  }
  args
}

# The number of monomials of degree < m in d variables, from the library:
# dmaket_ on no points reports it and builds nothing.  m and d must have
# passed the library's checks (a workspace query answered).
.tessvar_nmono <- function(m, d) {
  .Fortran("dmaket", m, 0L, d, double(1), 1L, double(1), 1L, 0L, nmono = 0L, double(1), 1L,
           integer(max(d, 1L)), info = 0L, PACKAGE = .tessvar_pkg())$nmono
}

# ---------------------------------------------------------------------------
# Fits
# ---------------------------------------------------------------------------

.tessvar_common <- function(n, dres, xtab, gtab, ngrid, lnlim, info, loss) {
  xtab <- matrix(xtab, 3L, 3L, dimnames = list(c("chosen", "lambda->0", "lambda->inf"),
                                               c("log10(n*lambda)", "criterion", "loss")))
  grid <- matrix(gtab, ncol = 3L)[seq_len(ngrid), if (loss) 1:3 else 1:2, drop = FALSE]
  colnames(grid) <- c("log10(n*lambda)", "gcv", "loss")[seq_len(ncol(grid))]
  list(n = n, lambda = dres[1L], penalty = dres[2L], rss = dres[3L], trace = dres[4L],
       df = n - dres[4L], gcv = xtab[1L, 2L], log10_nlambda = xtab[1L, 1L],
       summary = xtab, grid = grid, lnlim = lnlim, info = info)
}

# Thin plate smoothing spline of order m through (x, y), lambda by GCV.
#   x: numeric vector (d = 1), matrix or data frame, one row per observation
#   m: the order, 2m > d (NULL: tessvar_default_order(d) = max(2, d %/% 2 + 1))
#   cov: optional covariates joining the polynomial part (matrix/data frame)
#   replicates: collapse replicated design points before the fit (without it
#     a repeated design point makes the kernel matrix singular)
#   hat: return the hat diagonal; ngrid: grid points of the GCV search
#   lnlim: search interval (lower, upper) of log10(n*lambda); default the
#     library's own from the singular values
#   truth: true function values (simulations): fills the loss columns
#   minimal_path: work arrays of the minimal lengths, with which the library
#     runs its minimal path, for reproducing results computed with it
#     (default: the optimal lengths and the fast path, LAPACK's blocked
#     routines; the two agree to rounding)
# The library checks the sizes, the order and the grid and answers a bad one
# with its status code (a tessvar_error).
tessvar_tps <- function(x, y, m = NULL, cov = NULL, replicates = TRUE, hat = TRUE,
                        ngrid = tessvar_default_ngrid, lnlim = NULL, truth = NULL,
                        minimal_path = FALSE) {
  call <- match.call()
  pts <- .tessvar_matrix(x, "x")
  n <- nrow(pts); d <- ncol(pts)
  y <- .tessvar_vector(y, "y", n)
  covm <- .tessvar_columns(cov, "cov", n)
  ncov <- ncol(covm)
  m <- .tessvar_int(if (is.null(m)) tessvar_default_order(d) else m, "m")
  ngrid <- .tessvar_int(ngrid, "ngrid")
  lim <- .tessvar_lnlim(lnlim)
  hatd <- if (is.null(truth)) double(n) else .tessvar_vector(truth, "truth", n)
  job <- .tessvar_job(TESSVAR_TPSS_COLLAPSE = replicates, TESSVAR_TPSS_HAT = hat,
                      TESSVAR_TPSS_LIMITS = lim$use, TESSVAR_TPSS_LOSS = !is.null(truth))
  ldgtab <- max(ngrid, 1L)
  args <- list(pts = as.double(pts), ldpts = n, n = n, d = d, order = m,
               cov = if (ncov) as.double(covm) else double(n), ldcov = n, ncov = ncov,
               resp = y, ngrid = ngrid, hatd = hatd, lnlim = lim$value, dres = double(5),
               ires = integer(4), coefs = double(1), sv = double(max(n, 1L)),
               gtab = double(3L * ldgtab), ldgtab = ldgtab, xtab = double(9), work = NULL,
               lwork = NULL, iwork = NULL, liwork = NULL, job = job, info = 0L)
  # The coefficients (k + u <= k + n) are sized once the order is accepted.
  r <- .tessvar_sized_call("dtpss", args, call, function(a) {
    a$coefs <- double(.tessvar_nmono(m, d) + ncov + n)
    a
  }, .tessvar_query(minimal_path))
  fit <- .tessvar_common(n, r$dres, r$xtab, r$gtab, ngrid, r$lnlim, r$info, !is.null(truth))
  u <- r$ires[4L]; k <- r$ires[3L]; nsv <- r$ires[1L]
  ptsm <- matrix(r$pts, n, d, dimnames = list(NULL, colnames(pts)))
  covr <- matrix(if (ncov) r$cov else double(0), n, ncov, dimnames = list(NULL, colnames(covm)))
  fit <- c(fit, list(m = m, d = d, ncov = ncov, nnull = k, nunique = u,
                     pure_error = r$dres[5L], coefficients = r$coefs[seq_len(k + u)],
                     points = ptsm[seq_len(u), , drop = FALSE],
                     cov_points = covr[seq_len(u), , drop = FALSE],
                     y = y, fitted.values = r$resp, hat = if (isTRUE(hat)) r$hatd else NULL,
                     sv = r$sv[seq_len(nsv)], call = call))
  structure(fit, class = "tessvar_tps")
}

# Partial thin plate smoothing spline: thin plate spline of order m in x plus
# covariates cov (joining the polynomial part; equal among replicates) and
# extra (further linear terms that may differ among replicates).
# Replicated points share one kernel function; truncate asks for the truncated
# decomposition (default: the full one).  Other arguments as for tessvar_tps.
tessvar_ptps <- function(x, y, m = NULL, cov = NULL, extra = NULL, hat = TRUE,
                         ngrid = tessvar_default_ngrid, lnlim = NULL, truth = NULL,
                         truncate = FALSE, minimal_path = FALSE) {
  call <- match.call()
  pts <- .tessvar_matrix(x, "x")
  n <- nrow(pts); d <- ncol(pts)
  y <- .tessvar_vector(y, "y", n)
  c1 <- .tessvar_columns(cov, "cov", n)
  c2 <- .tessvar_columns(extra, "extra", n)
  ncov <- ncol(c1); nextra <- ncol(c2)
  m <- .tessvar_int(if (is.null(m)) tessvar_default_order(d) else m, "m")
  ngrid <- .tessvar_int(ngrid, "ngrid")
  lim <- .tessvar_lnlim(lnlim)
  hatd <- if (is.null(truth)) double(n) else .tessvar_vector(truth, "truth", n)
  job <- .tessvar_job(TESSVAR_PTPSS_HAT = hat, TESSVAR_PTPSS_LIMITS = lim$use,
                      TESSVAR_PTPSS_LOSS = !is.null(truth), TESSVAR_PTPSS_TRUNCATE = truncate)
  ldgtab <- max(ngrid, 1L)
  covall <- if (ncov + nextra) as.double(cbind(c1, c2)) else double(n)
  args <- list(pts = as.double(pts), ldpts = n, n = n, d = d, order = m, cov = covall,
               ldcov = n, ncov = ncov, nextra = nextra, resp = y, ngrid = ngrid, hatd = hatd,
               lnlim = lim$value, dres = double(4), ires = integer(4), coefs = double(1),
               sv = double(max(n, 1L)), gtab = double(3L * ldgtab), ldgtab = ldgtab,
               xtab = double(9), work = NULL, lwork = NULL, iwork = NULL, liwork = NULL,
               job = job, info = 0L)
  # As in tessvar_tps: monomials, covariates, extra covariates and at most n
  # kernel coefficients, sized after the query.
  r <- .tessvar_sized_call("dptpss", args, call, function(a) {
    a$coefs <- double(.tessvar_nmono(m, d) + ncov + nextra + n)
    a
  }, .tessvar_query(minimal_path))
  fit <- .tessvar_common(n, r$dres, r$xtab, r$gtab, ngrid, r$lnlim, r$info, !is.null(truth))
  u <- r$ires[4L]
  ptsm <- matrix(r$pts, n, d, dimnames = list(NULL, colnames(pts)))
  fit <- c(fit, list(m = m, d = d, ncov = ncov, nextra = nextra, nnull = r$ires[3L],
                     nunique = u, nsv = r$ires[1L], coefficients = r$coefs[seq_len(r$ires[2L])],
                     points = ptsm[seq_len(u), , drop = FALSE], y = y, fitted.values = r$resp,
                     hat = if (isTRUE(hat)) r$hatd else NULL, sv = r$sv[seq_len(r$ires[1L])],
                     call = call))
  structure(fit, class = c("tessvar_ptps", "tessvar_tps"))
}

# Semi-norm smoothing: beta minimizes ||y - X beta||^2 + n*lambda*beta'S beta.
#   X: n x p design; S: p x p symmetric nonnegative definite penalty with a
#   null space of dimension nnsp; truncate: NULL for the full decomposition or
#   a tolerance (multiple of machine epsilon) for the truncated one (default:
#   no truncation).  Other arguments as for tessvar_tps.
tessvar_snsm <- function(X, y, S, nnsp, hat = TRUE, ngrid = tessvar_default_ngrid,
                         lnlim = NULL, truth = NULL, truncate = NULL, minimal_path = FALSE) {
  call <- match.call()
  Xm <- .tessvar_matrix(X, "X")
  n <- nrow(Xm); p <- ncol(Xm)
  y <- .tessvar_vector(y, "y", n)
  Sm <- .tessvar_matrix(S, "S")
  if (nrow(Sm) != p || ncol(Sm) != p)
    stop("S must be ", p, " x ", p, ", not ", nrow(Sm), " x ", ncol(Sm), call. = FALSE)
  nnsp <- .tessvar_int(nnsp, "nnsp")
  ngrid <- .tessvar_int(ngrid, "ngrid")
  lim <- .tessvar_lnlim(lnlim)
  trtol <- 0
  if (!is.null(truncate)) {
    if (!is.numeric(truncate)) stop("truncate must be one finite number", call. = FALSE)
    trtol <- as.double(truncate)
    if (length(trtol) != 1L || !is.finite(trtol)) stop("truncate must be one finite number", call. = FALSE)
  }
  hatd <- if (is.null(truth)) double(n) else .tessvar_vector(truth, "truth", n)
  # The design array has room for the decomposition: as many rows as
  # observations and as coefficients.
  ldx <- max(n, p)
  xbuf <- matrix(0, ldx, p)
  xbuf[seq_len(n), ] <- Xm
  job <- .tessvar_job(TESSVAR_SNSM_HAT = hat, TESSVAR_SNSM_LIMITS = lim$use,
                      TESSVAR_SNSM_LOSS = !is.null(truth), TESSVAR_SNSM_TRUNCATE = !is.null(truncate))
  ldgtab <- max(ngrid, 1L)
  # At most p singular values, whatever null-space dimension the rank test
  # settles on.
  args <- list(xmat = as.double(xbuf), ldxmat = ldx, resp = y, penmat = as.double(Sm),
               ldpen = p, n = n, nprm = p, nnsp = nnsp, hatd = hatd, trtol = trtol,
               lnlim = lim$value, ngrid = ngrid, dres = double(5), ires = integer(3),
               coefs = double(max(p, 1L)), sv = double(max(p, 1L)),
               gtab = double(3L * ldgtab), ldgtab = ldgtab, xtab = double(9), iwork = NULL,
               liwork = NULL, work = NULL, lwork = NULL, job = job, info = 0L)
  r <- .tessvar_sized_call("dsnsm", args, call, query = .tessvar_query(minimal_path))
  fit <- .tessvar_common(n, r$dres, r$xtab, r$gtab, ngrid, r$lnlim, r$info, !is.null(truth))
  fit <- c(fit, list(nnsp = r$nnsp, nsv = r$ires[1L], trunc_ratio = r$dres[5L],
                     coefficients = r$coefs[seq_len(p)], y = y, fitted.values = r$resp,
                     hat = if (isTRUE(hat)) r$hatd else NULL, sv = r$sv[seq_len(r$ires[1L])],
                     call = call))
  structure(fit, class = "tessvar_snsm")
}

# ---------------------------------------------------------------------------
# Prediction
# ---------------------------------------------------------------------------

.tessvar_dpred <- function(object, x, pcov, ncov, nextra) {
  npred <- nrow(x); d <- ncol(x)
  if (d != object$d) stop("newdata has ", d, " columns, the fit ", object$d, " coordinates", call. = FALSE)
  if (npred == 0L) return(double(0))
  npts <- nrow(object$points)
  args <- list(ppts = as.double(x), ldppts = npred, npred = npred, d = d,
               order = as.integer(object$m), pts = as.double(object$points), ldpts = npts,
               npts = npts, pcov = if (is.null(pcov)) 0 else as.double(pcov),
               ldpcov = if (is.null(pcov)) 1L else npred, ncov = as.integer(ncov),
               nextra = as.integer(nextra), coefs = as.double(object$coefficients),
               ncoef = length(object$coefficients), pred = double(npred), work = NULL,
               lwork = NULL, iwork = integer(d), info = 0L)
  .tessvar_sized_call("dpred", args, sys.call(-1L))$pred
}

.tessvar_newcols <- function(a, name, npred, ncol_fit) {
  if (ncol_fit == 0L) return(NULL)
  if (is.null(a)) stop("the fit has ", ncol_fit, " ", name, " columns: give ", name,
                       " at the prediction points", call. = FALSE)
  a <- .tessvar_matrix(a, name, npred)
  if (ncol(a) != ncol_fit) stop(name, " has ", ncol(a), " columns, the fit ", ncol_fit, call. = FALSE)
  a
}

# Values of a thin plate fit at the rows of newdata (default: the design
# points); cov gives the covariates there when the fit has covariates.
predict.tessvar_tps <- function(object, newdata, cov = NULL, ...) {
  .tessvar_check_fit(object)
  if (missing(newdata)) return(object$fitted.values)
  x <- .tessvar_matrix(newdata, "newdata")
  pcov <- .tessvar_newcols(cov, "cov", nrow(x), object$ncov)
  .tessvar_dpred(object, x, pcov, object$ncov, 0L)
}

predict.tessvar_ptps <- function(object, newdata, cov = NULL, extra = NULL, ...) {
  .tessvar_check_fit(object)
  if (missing(newdata)) return(object$fitted.values)
  x <- .tessvar_matrix(newdata, "newdata")
  pc <- .tessvar_newcols(cov, "cov", nrow(x), object$ncov)
  pe <- .tessvar_newcols(extra, "extra", nrow(x), object$nextra)
  pcov <- if (is.null(pc) && is.null(pe)) NULL else cbind(pc, pe)
  .tessvar_dpred(object, x, pcov, object$ncov, object$nextra)
}

# X %*% coefficients for a design matrix of new rows.
predict.tessvar_snsm <- function(object, newdata, ...) {
  .tessvar_check_fit(object)
  if (missing(newdata)) return(object$fitted.values)
  X <- .tessvar_matrix(newdata, "newdata")
  if (ncol(X) != length(object$coefficients))
    stop("newdata has ", ncol(X), " columns, the fit ", length(object$coefficients),
         " coefficients", call. = FALSE)
  drop(X %*% object$coefficients)
}

# ---------------------------------------------------------------------------
# Printing and plotting
# ---------------------------------------------------------------------------

.tessvar_print <- function(x, title, extra, ...) {
  cat(title, "\n", sep = "")
  if (!is.null(x$call)) { cat("Call: "); print(x$call) }
  for (line in extra) cat(line, "\n", sep = "")
  cat(sprintf("lambda %.6g  log10(n*lambda) %.4f  GCV %.6g\n", x$lambda, x$log10_nlambda, x$gcv))
  cat(sprintf("RSS %.6g  tr(I - A) %.4f  degrees of freedom %.4f  penalty %.6g\n",
              x$rss, x$trace, x$df, x$penalty))
  if (x$info < 0L) cat("warning ", x$info, ": ", tessvar_message(x$routine, x$info), "\n", sep = "")
  invisible(x)
}

print.tessvar_tps <- function(x, ...) {
  .tessvar_check_fit(x)
  x$routine <- "dtpss"
  .tessvar_print(x, sprintf("Thin plate smoothing spline, order %d in %d dimension(s)", x$m, x$d),
                 sprintf("%d observations, %d unique points, %d null-space columns (%d covariates)",
                         x$n, x$nunique, x$nnull, x$ncov), ...)
}

print.tessvar_ptps <- function(x, ...) {
  .tessvar_check_fit(x)
  x$routine <- "dptpss"
  .tessvar_print(x, sprintf("Partial thin plate smoothing spline, order %d in %d dimension(s)", x$m, x$d),
                 sprintf("%d observations, %d unique points, %d covariates, %d extra covariates",
                         x$n, x$nunique, x$ncov, x$nextra), ...)
}

print.tessvar_snsm <- function(x, ...) {
  .tessvar_check_fit(x)
  x$routine <- "dsnsm"
  .tessvar_print(x, "Semi-norm smoothing fit",
                 sprintf("%d observations, %d coefficients, null space of dimension %d, %d singular values",
                         x$n, length(x$coefficients), x$nnsp, x$nsv), ...)
}

# The GCV curve over the grid with the chosen log10(n*lambda) marked.
.tessvar_plot <- function(x, main, ...) {
  .tessvar_check_fit(x)
  g <- x$grid
  chosen <- x$summary[1L, 1L]
  xs <- c(g[, 1L], chosen); ys <- c(g[, 2L], x$gcv)
  plot(g[, 1L], g[, 2L], type = if (nrow(g)) "b" else "n", xlim = range(xs), ylim = range(ys),
       xlab = "log10(n * lambda)", ylab = "GCV", main = main, ...)
  abline(v = chosen, lty = 2)
  points(chosen, x$gcv, pch = 19)
  invisible(x)
}

plot.tessvar_tps <- function(x, main = "GCV of the thin plate fit", ...) .tessvar_plot(x, main, ...)
plot.tessvar_ptps <- function(x, main = "GCV of the partial thin plate fit", ...) .tessvar_plot(x, main, ...)
plot.tessvar_snsm <- function(x, main = "GCV of the semi-norm fit", ...) .tessvar_plot(x, main, ...)

# ---------------------------------------------------------------------------
# Model methods shared by the matrix-interface fits
# ---------------------------------------------------------------------------

residuals.tessvar_tps <- function(object, ...) {
  .tessvar_check_fit(object)
  object$y - object$fitted.values
}
residuals.tessvar_snsm <- residuals.tessvar_tps
deviance.tessvar_tps <- function(object, ...) .tessvar_check_fit(object)$rss
deviance.tessvar_snsm <- deviance.tessvar_tps
nobs.tessvar_tps <- function(object, ...) .tessvar_check_fit(object)$n
nobs.tessvar_snsm <- nobs.tessvar_tps
