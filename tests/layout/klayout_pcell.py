# Run by KLayout (klayout -b -r this -rd out=FOLDER): a layout drawn with
# KLayout's own circle generator, the Basic library's CIRCLE PCell, two
# variants placed twice each, saved as GDSII as KLayout saves it (pcell.gds,
# with the hidden context cell that places each variant at the origin), and
# the same discs flattened into the top cell (flat.gds, no PCell left and no
# context cell).
import pya

out = globals()["out"]
layout = pya.Layout()
layout.dbu = 0.001
top = layout.create_cell("TOP")
basic = pya.Library.library_by_name("Basic")
assert basic.layout().pcell_declaration("CIRCLE") is not None
for radius, places in ((5.0, [(-60, -40), (20, 70)]), (3.0, [(55, -15), (-30, 35)])):
    variant = layout.create_cell("CIRCLE", "Basic", {"layer": pya.LayerInfo(1, 0), "radius": radius, "npoints": 64})
    for x, y in places:
        top.insert(pya.DCellInstArray(variant.cell_index(), pya.DTrans(pya.DVector(x, y))))
layout.write(out + "/pcell.gds")
top.flatten(True)
layout.write(out + "/flat.gds")
