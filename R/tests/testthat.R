library(testthat)
library(tessvar)

test_check("tessvar")
