# Run by KLayout (klayout -b -r this -rd layout=FILE -rd out=TEXT): writes
# each shape of the layout's top cell, flattened, as "x y r" in micrometres:
# the centre and half the width of its bounding box, as a circle's.
import pya

path = globals()["layout"]
ly = pya.Layout()
ly.read(path)
top = ly.top_cell()
with open(globals()["out"], "w") as f:
    for index in ly.layer_indexes():
        shapes = top.begin_shapes_rec(index)
        while not shapes.at_end():
            box = shapes.shape().dbbox().transformed(shapes.dtrans())
            c = box.center()
            f.write("%.6f %.6f %.6f\n" % (c.x, c.y, box.width() / 2))
            shapes.next()
