# scdoc writes a paragraph macro after every block, also where no paragraph
# begins: after the title and each heading, before a heading, one after
# another, and at the end of an indented block, where the paragraph that
# follows the block is meant. Formatters skip those (mandoc warns about each),
# so the page keeps only the ones that start a paragraph: the same page, and
# one that lints clean.
{ lines[NR] = $0 }
END {
    # The paragraph macro that ends an indented block belongs after it.
    for (i = 1; i < NR; i++)
        if (lines[i] == ".P" && lines[i + 1] == ".RE") {
            lines[i] = ".RE"
            lines[i + 1] = ".P"
        }
    n = 0
    for (i = 1; i <= NR; i++) {
        line = lines[i]
        if (line == ".P") {
            before = n ? out[n] : ""
            after = i < NR ? lines[i + 1] : ""
            if (before ~ /^\.(TH|SH|SS|P)( |$)/ || after ~ /^\.(SH|SS|P)( |$)/ || i == NR)
                continue
        }
        out[++n] = line
    }
    for (i = 1; i <= n; i++)
        print out[i]
}
