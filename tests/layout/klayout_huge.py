# Run by KLayout (klayout -b -r this -rd out=FILE): a layout of a few
# hundred bytes that places a cell of one disc 10^6 x 10^6 times.
import pya

ly = pya.Layout()
ly.dbu = 0.001
top = ly.create_cell("TOP")
dot = ly.create_cell("DOT")
dot.shapes(ly.layer(1, 0)).insert(pya.Polygon.ellipse(pya.Box(-500, -500, 500, 500), 32))
top.insert(pya.CellInstArray(dot.cell_index(), pya.Trans(), pya.Vector(2000, 0), pya.Vector(0, 2000), 1000000, 1000000))
ly.write(globals()["out"])
