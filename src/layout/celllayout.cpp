// Filled in by the cell layout work.
